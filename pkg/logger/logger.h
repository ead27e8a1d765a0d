// The process-wide console logger.
//
// Every entry is the bare message followed by "\n" on standard error: no time
// stamp, level word or caller. Debug entries are dropped; Info, Warn and Error
// are written, each whole, also from other threads.
//
//   logger::Log().Info("Creating {} folder", path);
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace logger {

enum class Level { kDebug, kInfo, kWarn, kError };

/// Where log entries go. The real implementation writes to standard error;
/// tests install one that records.
class LogSink {
 public:
  virtual ~LogSink() = default;
  /// Writes one entry (the message without the line feed).
  virtual void Write(Level level, std::string_view message) = 0;
};

class Logger {
 public:
  explicit Logger(std::unique_ptr<LogSink> sink) : sink_(std::move(sink)) {}

  template <class... Args>
  void Debug(fmt::format_string<Args...> f, Args&&... args) {
    Emit(Level::kDebug, fmt::format(f, std::forward<Args>(args)...));
  }
  template <class... Args>
  void Info(fmt::format_string<Args...> f, Args&&... args) {
    Emit(Level::kInfo, fmt::format(f, std::forward<Args>(args)...));
  }
  template <class... Args>
  void Warn(fmt::format_string<Args...> f, Args&&... args) {
    Emit(Level::kWarn, fmt::format(f, std::forward<Args>(args)...));
  }
  template <class... Args>
  void Error(fmt::format_string<Args...> f, Args&&... args) {
    Emit(Level::kError, fmt::format(f, std::forward<Args>(args)...));
  }

  /// Writes `message` unless its level is below Info.
  void Emit(Level level, std::string_view message) {
    if (level < Level::kInfo) return;
    sink_->Write(level, message);
  }

 private:
  std::unique_ptr<LogSink> sink_;
};

/// The installed logger; before `initLoggerForCmd` a standard-error logger,
/// built on first use by whichever thread logs first.
Logger& Log();

/// Installs `logger` as the process-wide logger (tests install recording
/// ones). The one it replaces is kept until the process ends: another thread
/// may still be writing through it.
void SetLogger(std::unique_ptr<Logger> logger);

/// Builds the console logger and installs it. When it cannot be built the
/// process stops with a message and a non-zero status.
void initLoggerForCmd();

/// A sink writing each entry and "\n" to standard error, one entry at a
/// time, in writes of at most PIPE_BUF bytes.
std::unique_ptr<LogSink> NewStderrSink();

/// The process is ending (the user interrupted it): from now on an entry of
/// the standard-error sink waits at most a fifth of a second for the entry
/// before it and for room in standard error, then is dropped, and once one
/// was dropped the later ones are dropped at once. An entry held up in a
/// full pipe nobody reads gives up within a twentieth of a second.
void StopWaitingOnOutput();

}  // namespace logger
