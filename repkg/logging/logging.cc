/*
 * Implements the console loggers and holds the process-wide server and helm loggers. A server line
 * gets its logger's suffix and goes to `logger::Log()`; `Field` and `With` return new loggers with
 * a longer suffix and leave the original alone. Getters hand out a `shared_ptr` copy under the
 * mutex, so a logger in use outlives its replacement.
 */
#include "repkg/logging/logging.h"

#include <mutex>

#include "pkg/logger/logger.h"

namespace repkg::logging {
namespace {

class ConsoleLogger : public ILogger {
 public:
  explicit ConsoleLogger(std::string suffix = "") : suffix_(std::move(suffix)) {}
  void AddPathSkip(int) override {}
  void Debugf(const std::string& m) override { Emit(logger::Level::kDebug, m); }
  void Errorf(const std::string& m) override { Emit(logger::Level::kError, m); }
  void Infof(const std::string& m) override { Emit(logger::Level::kInfo, m); }
  void Warnf(const std::string& m) override { Emit(logger::Level::kWarn, m); }
  std::shared_ptr<ILogger> Field(const std::string& key, const std::string& value) override {
    return std::make_shared<ConsoleLogger>(suffix_ + " " + key + "=" + value);
  }
  std::shared_ptr<ILogger> With(const IContext& ctx) override {
    std::string suffix = suffix_;
    // The map iterates in key order, so the ids follow earlier fields as " k=v OrgId=o1
    // RequestId=r9 UserId=7".
    for (const auto& [k, v] : ctx.GetRequestContext()) suffix += " " + k + "=" + v;
    return std::make_shared<ConsoleLogger>(suffix);
  }

 private:
  void Emit(logger::Level level, const std::string& m) { logger::Log().Emit(level, m + suffix_); }
  std::string suffix_;
};

class ConsoleHelmLogger : public IHelmLogger {
 public:
  // The message is passed as an argument, so braces in it are printed and not read as a format.
  void Log(const std::string& m) override { logger::Log().Info("{}", m); }
  std::shared_ptr<IHelmLogger> With(const IContext&) override {
    return std::make_shared<ConsoleHelmLogger>();
  }
};

// Guards the two slots below, not the calls made on the loggers; the references the slot functions
// return may be used only while it is held.
std::mutex mu;
std::shared_ptr<ILogger>& ServerSlot() {
  // Never deleted, so lines can still be logged while static objects are destroyed.
  static auto* slot = new std::shared_ptr<ILogger>(NewConsoleLogger());
  return *slot;
}
std::shared_ptr<IHelmLogger>& HelmSlot() {
  static auto* slot = new std::shared_ptr<IHelmLogger>(NewConsoleHelmLogger());
  return *slot;
}

}  // namespace

std::shared_ptr<ILogger> NewConsoleLogger() { return std::make_shared<ConsoleLogger>(); }
std::shared_ptr<IHelmLogger> NewConsoleHelmLogger() {
  return std::make_shared<ConsoleHelmLogger>();
}

std::shared_ptr<ILogger> ServerLogger() {
  std::lock_guard lock(mu);
  return ServerSlot();
}
void SetServerLogger(std::shared_ptr<ILogger> logger) {
  std::lock_guard lock(mu);
  // Null restores a fresh console logger, which keeps the slot from ever being empty.
  ServerSlot() = logger ? std::move(logger) : NewConsoleLogger();
}
std::shared_ptr<IHelmLogger> HelmLogger() {
  std::lock_guard lock(mu);
  return HelmSlot();
}
void SetHelmLogger(std::shared_ptr<IHelmLogger> logger) {
  std::lock_guard lock(mu);
  HelmSlot() = logger ? std::move(logger) : NewConsoleHelmLogger();
}

}  // namespace repkg::logging
