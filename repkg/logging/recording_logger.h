// Test doubles of the server loggers: they record every line with its
// level, and the contexts `With` was called with.
//
//   auto rec = std::make_shared<repkg::logging::RecordingLogger>();
//   repkg::logging::SetServerLogger(rec);
//   ... EXPECT_TRUE(rec->Has("error", "Dao Error : ..."));
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "repkg/logging/logging.h"

namespace repkg::logging {

class RecordingLogger : public ILogger, public std::enable_shared_from_this<RecordingLogger> {
 public:
  struct Line {
    std::string level, message;
  };

  void AddPathSkip(int) override {}
  void Debugf(const std::string& m) override { Add("debug", m); }
  void Errorf(const std::string& m) override { Add("error", m); }
  void Infof(const std::string& m) override { Add("info", m); }
  void Warnf(const std::string& m) override { Add("warn", m); }
  std::shared_ptr<ILogger> Field(const std::string&, const std::string&) override {
    return shared_from_this();
  }
  /// Records the request ids and returns this same logger.
  std::shared_ptr<ILogger> With(const IContext& ctx) override {
    std::lock_guard lock(mu_);
    with_calls_.push_back(ctx.GetRequestContext()["RequestId"]);
    return shared_from_this();
  }

  std::vector<Line> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool Has(const std::string& level, const std::string& message) const {
    std::lock_guard lock(mu_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const Line& l) { return l.level == level && l.message == message; });
  }
  /// The request ids of the contexts `With` was called with, in order.
  std::vector<std::string> WithCalls() const {
    std::lock_guard lock(mu_);
    return with_calls_;
  }

 private:
  void Add(const char* level, const std::string& m) {
    std::lock_guard lock(mu_);
    lines_.push_back({level, m});
  }
  mutable std::mutex mu_;
  std::vector<Line> lines_;
  std::vector<std::string> with_calls_;
};

class RecordingHelmLogger : public IHelmLogger,
                            public std::enable_shared_from_this<RecordingHelmLogger> {
 public:
  void Log(const std::string&) override {}
  std::shared_ptr<IHelmLogger> With(const IContext&) override {
    std::lock_guard lock(mu_);
    ++with_count_;
    return shared_from_this();
  }
  int WithCount() const {
    std::lock_guard lock(mu_);
    return with_count_;
  }

 private:
  mutable std::mutex mu_;
  int with_count_ = 0;
};

}  // namespace repkg::logging
