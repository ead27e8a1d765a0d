// Captures the tool's console log for one test.
//
// While a LogCapture lives, every log entry the console would show is
// recorded instead of written; the console logger comes back when it ends.
// Entries may come from several threads.
//
//   testfixtures::LogCapture log;
//   RunSomething();
//   EXPECT_TRUE(log.Has("Returning cached Org data."));
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pkg/logger/logger.h"

namespace testfixtures {

class LogCapture {
 public:
  struct Entry {
    logger::Level level;
    std::string message;
  };

  LogCapture() {
    logger::SetLogger(std::make_unique<logger::Logger>(std::make_unique<Sink>(shared_)));
  }
  ~LogCapture() { logger::SetLogger(std::make_unique<logger::Logger>(logger::NewStderrSink())); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// The messages in order.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(shared_->mu);
    std::vector<std::string> out;
    for (const auto& e : shared_->entries) out.push_back(e.message);
    return out;
  }
  /// The entries with their levels.
  std::vector<Entry> Entries() const {
    std::lock_guard lock(shared_->mu);
    return shared_->entries;
  }
  /// Whether an entry is exactly `message`.
  bool Has(const std::string& message) const {
    auto lines = Lines();
    return std::find(lines.begin(), lines.end(), message) != lines.end();
  }
  /// Whether any entry contains `text`.
  bool Mentions(const std::string& text) const {
    std::lock_guard lock(shared_->mu);
    return std::any_of(shared_->entries.begin(), shared_->entries.end(),
                       [&](const Entry& e) { return e.message.find(text) != std::string::npos; });
  }

 private:
  struct Shared {
    std::mutex mu;
    std::vector<Entry> entries;
  };
  class Sink : public logger::LogSink {
   public:
    explicit Sink(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void Write(logger::Level level, std::string_view message) override {
      std::lock_guard lock(shared_->mu);
      shared_->entries.push_back({level, std::string(message)});
    }

   private:
    std::shared_ptr<Shared> shared_;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace testfixtures
