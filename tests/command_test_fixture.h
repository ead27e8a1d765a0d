// A test fixture for commands run in-process: the platform fixture (fakes of
// the identity provider and the API on loopback, a fresh client state, a
// temporary HOME) with the commands' services over it and a scripted
// terminal.
//
//   class FooTest : public testfixtures::CommandTest {};
//   TEST_F(FooTest, X) {
//     FooOptions o{.platform = platform_, .file = "a.yaml"};
//     o.io = Io();
//     EXPECT_TRUE(RunFoo(o).ok());
//     EXPECT_EQ(out_.str(), "...");
//   }
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "cmd/zel/cmd/root.h"
#include "tests/platform_test_fixture.h"
#include "tests/script_terminal.h"

namespace testfixtures {

/// An HTTP client for runs that must not reach the network: every request
/// fails at once.
class OfflineHttpClient : public sdk::HttpClient {
 public:
  errors::Result<sdk::HttpResponse> Do(const sdk::HttpRequest& request) override {
    return errors::Error("offline: " + request.method + " " + request.url);
  }
};

class CommandTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Runs through the tree bind their flags from here: the fakes' hosts, and
    // usage events that go nowhere, at once.
    env_.Set("ZEL_TESSARY_SERVER", api_.HostPort());
    env_.Set("ZEL_FRONTEGG_SERVER", idp_.HostPort());
    env_.Set("ZEL_ANALYTICS_ENDPOINT", "http://127.0.0.1:1");
  }

  /// The services of the tree; prompts read `keys_`, and what every terminal
  /// made draws is appended to `drawn_` (the command owns and frees the
  /// terminal itself).
  cmdutil::Services Services() {
    return cmdutil::Services{
        platform_, [this] { return std::make_unique<ScriptTerminal>(keys_, &drawn_); }};
  }
  /// Streams of one run, writing into `out_` and `err_`.
  cmdutil::IO Io() { return cmdutil::IO{&out_, &err_, false}; }

  struct Outcome {
    int status;
    std::string out, err;
  };
  /// Runs `args` through the whole tree over `Services()`.
  Outcome Zel(const std::vector<std::string>& args) {
    auto root = cmd::NewRootCommand(Services());
    std::ostringstream out, err;
    root->SetOutput(&out, &err);
    int status = root->Execute(args);
    return {status, out.str(), err.str()};
  }

  std::string keys_;
  std::string drawn_;
  std::ostringstream out_, err_;
};

}  // namespace testfixtures
