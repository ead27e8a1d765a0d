// `tool test`: the platform's log test.
#pragma once

#include <memory>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::tool {

struct TestOptions {
  cli::Platform platform;
  cmdutil::IO io{};
};

/// `test`: starts the platform's log test and follows its stream.
std::unique_ptr<command::Command> NewTestCommand(const cmdutil::Services& s,
                                                 cmdutil::RunOverride<TestOptions> run = {});
errors::Status RunTest(TestOptions& o);

}  // namespace cmd::tool
