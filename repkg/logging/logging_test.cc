// The console server loggers: their lines and levels on the console logger,
// and that they give up on an output nobody reads as the console logger does.
#include "repkg/logging/logging.h"

#include <gtest/gtest.h>

#include <chrono>

#include "pkg/logger/logger.h"
#include "tests/blocked_stderr.h"
#include "tests/log_capture.h"

namespace repkg::logging {
namespace {

using namespace std::chrono_literals;

class Request : public IContext {
 public:
  std::optional<timeutil::Time> Deadline() const override { return std::nullopt; }
  bool Done() const override { return false; }
  errors::Status Err() const override { return errors::Ok(); }
  std::map<std::string, std::string> GetRequestContext() const override {
    return {{"UserId", "7"}, {"OrgId", "o1"}, {"RequestId", "r9"}};
  }
  std::any Value(const std::string&) const override { return {}; }
};

TEST(ConsoleLoggerTest, LinesCarryTheirFieldsAndLevelsAndDebugIsDropped) {
  testfixtures::LogCapture log;
  SetServerLogger(nullptr);  // the console one
  SetHelmLogger(nullptr);
  Request req;
  auto plain = ServerLogger();
  auto fielded = plain->Field("k", "v");
  auto request = fielded->With(req);
  plain->Debugf("never shown");
  request->Debugf("never shown either");
  plain->Infof("info");
  plain->Warnf("warn");
  plain->Errorf("error");
  fielded->Infof("fielded");
  request->Errorf("request");
  HelmLogger()->Log("helm");
  HelmLogger()->With(req)->Log("helm request");
  const std::vector<std::pair<logger::Level, std::string>> want = {
      {logger::Level::kInfo, "info"},
      {logger::Level::kWarn, "warn"},
      {logger::Level::kError, "error"},
      {logger::Level::kInfo, "fielded k=v"},
      {logger::Level::kError, "request k=v OrgId=o1 RequestId=r9 UserId=7"},
      {logger::Level::kInfo, "helm"},
      {logger::Level::kInfo, "helm request"},
  };
  std::vector<std::pair<logger::Level, std::string>> got;
  for (const auto& e : log.Entries()) got.emplace_back(e.level, e.message);
  EXPECT_EQ(got, want);
  EXPECT_FALSE(log.Mentions("never shown"));
}

// Once the process is ending with standard error blocked, twenty lines of
// either console logger take about one wait together, not twenty.
TEST(ConsoleLoggerTest, LinesAfterTheEndBeganAreDroppedAtOnceWhenNobodyReads) {
  const struct {
    const char* name;
    std::function<void(int)> line;
  } cases[] = {
      {"server", [](int i) { ServerLogger()->Errorf("line " + std::to_string(i)); }},
      {"helm", [](int i) { HelmLogger()->Log("line " + std::to_string(i)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = testfixtures::TimeWithBlockedStderr(
        [] {
          // The console logger on standard error, built before the timing.
          logger::SetLogger(std::make_unique<logger::Logger>(logger::NewStderrSink()));
          SetServerLogger(nullptr);
          SetHelmLogger(nullptr);
          logger::StopWaitingOnOutput();
        },
        [&] {
          for (int i = 0; i < 20; ++i) c.line(i);
        });
    ASSERT_TRUE(run.error.empty()) << run.error;
    EXPECT_LT(run.elapsed, 600ms);
  }
}

}  // namespace
}  // namespace repkg::logging
