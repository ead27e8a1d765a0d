#include "pkg/logger/logger.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/strutil/terminal_text.h"

namespace logger {
namespace {

class SpdlogSink : public LogSink {
 public:
  SpdlogSink() : logger_("zel", std::make_shared<spdlog::sinks::stderr_sink_mt>()) {
    logger_.set_pattern("%v");
    logger_.set_level(spdlog::level::info);
    logger_.flush_on(spdlog::level::info);
  }
  void Write(Level level, std::string_view message) override {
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

void initLoggerForCmd() {
  try {
    SetLogger(std::make_unique<Logger>(NewStderrSink()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "can't initialize logger: %s\n", e.what());
    std::exit(1);
  }
}

}  // namespace logger
