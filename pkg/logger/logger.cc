#include "pkg/logger/logger.h"

#include <spdlog/details/null_mutex.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/strutil/terminal_text.h"

namespace logger {
namespace {

// Once the process is ending (`StopWaitingOnOutput`), how long an entry may
// wait for the logger and for room in its output.
constexpr std::chrono::milliseconds kEndingWait{200};
// How often a write that waits for room looks whether the process is ending.
constexpr int kWaitSliceMs = 50;

std::atomic<bool> g_ending{false};
// Set once an entry was dropped after the process began to end: the output is
// not being read, and later entries are dropped without waiting.
std::atomic<bool> g_output_stuck{false};

// Writes `text` to standard error, never waiting for room for ever once the
// process is ending: the write waits in slices, and gives up (dropping the
// rest) after `kEndingWait` of its own waiting then. Pieces of at most
// PIPE_BUF bytes: a pipe with room takes each whole, without blocking.
void WriteToStandardError(std::string_view text) {
  auto since = std::chrono::steady_clock::now();
  bool was_ending = false;
  while (!text.empty()) {
    const bool ending = g_ending.load();
    if (ending && !was_ending) since = std::chrono::steady_clock::now();
    was_ending = ending;
    pollfd out{STDERR_FILENO, POLLOUT, 0};
    int ready = ::poll(&out, 1, ending && g_output_stuck.load() ? 0 : kWaitSliceMs);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) {
      if (ending &&
          (g_output_stuck.load() || std::chrono::steady_clock::now() - since >= kEndingWait)) {
        g_output_stuck = true;
        return;
      }
      continue;
    }
    ssize_t n = ::write(STDERR_FILENO, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// spdlog's end of the console logger: the formatted entry to standard error.
class StandardErrorSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    WriteToStandardError(std::string_view(formatted.data(), formatted.size()));
  }
  void flush_() override {}
};

class SpdlogSink : public LogSink {
 public:
  SpdlogSink() : logger_("zel", std::make_shared<StandardErrorSink>()) {
    logger_.set_pattern("%v");
    logger_.set_level(spdlog::level::info);
  }
  void Write(Level level, std::string_view message) override {
    // One entry at a time, each whole; once the process is ending an entry
    // waits only briefly for one that output holds up.
    std::unique_lock lock(mu_, std::defer_lock);
    if (!g_ending.load()) {
      lock.lock();
    } else if (!LockWithin(lock,
                           g_output_stuck.load() ? std::chrono::milliseconds(0) : kEndingWait)) {
      g_output_stuck = true;
      return;
    }
    if (terminal_) {
      // Messages carry platform text (streamed logs, errors, names): on a
      // terminal its control characters could retitle the window or clear
      // the screen. The tool's own colours stay; piped output stays as sent.
      std::string shown = strutil::ForTerminal(message, strutil::TerminalText::kKeepColours);
      logger_.log(ToSpd(level), spdlog::string_view_t(shown.data(), shown.size()));
      return;
    }
    logger_.log(ToSpd(level), spdlog::string_view_t(message.data(), message.size()));
  }

 private:
  static spdlog::level::level_enum ToSpd(Level level) {
    switch (level) {
      case Level::kDebug:
        return spdlog::level::debug;
      case Level::kInfo:
        return spdlog::level::info;
      case Level::kWarn:
        return spdlog::level::warn;
      case Level::kError:
        return spdlog::level::err;
    }
    return spdlog::level::info;
  }
  // Takes `lock` within `wait`, trying again every millisecond. Not a timed
  // mutex: its steady-clock wait is pthread_mutex_clocklock, which the thread
  // sanitizer does not see, so every unlock after it would be reported.
  static bool LockWithin(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!lock.try_lock()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::mutex mu_;
  spdlog::logger logger_;
  bool terminal_ = ::isatty(STDERR_FILENO) == 1;
};

// The installed logger. Threads read it without a lock; installing one takes
// the lock, and a replaced logger is kept (not freed) because another thread
// may still be writing through it.
std::atomic<Logger*> current{nullptr};
std::mutex install_mu;
std::vector<std::unique_ptr<Logger>>& Owned() {
  static auto* owned = new std::vector<std::unique_ptr<Logger>>();
  return *owned;
}

}  // namespace

std::unique_ptr<LogSink> NewStderrSink() { return std::make_unique<SpdlogSink>(); }

Logger& Log() {
  if (Logger* l = current.load(std::memory_order_acquire)) return *l;
  // First use, possibly from many threads at once: one of them builds it.
  std::lock_guard lock(install_mu);
  if (Logger* l = current.load(std::memory_order_acquire)) return *l;
  auto& owned = Owned();
  owned.push_back(std::make_unique<Logger>(NewStderrSink()));
  current.store(owned.back().get(), std::memory_order_release);
  return *owned.back();
}

void SetLogger(std::unique_ptr<Logger> logger) {
  std::lock_guard lock(install_mu);
  auto& owned = Owned();
  owned.push_back(std::move(logger));
  current.store(owned.back().get(), std::memory_order_release);
}

void StopWaitingOnOutput() { g_ending = true; }

void initLoggerForCmd() {
  try {
    SetLogger(std::make_unique<Logger>(NewStderrSink()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "can't initialize logger: %s\n", e.what());
    std::exit(1);
  }
}

}  // namespace logger
