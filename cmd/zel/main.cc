// The entry of zel: the environment settings, the logger, then the command
// tree over the process's services, run with the process arguments.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/zel/cmd/root.h"
#include "pkg/config/envconf.h"
#include "pkg/logger/logger.h"

int main(int argc, char** argv) {
  (void)config::InitializeConfigs(true);
  logger::initLoggerForCmd();
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = cmd::NewRootCommand(cmdutil::ProcessServices())->Execute(args);
  std::cout.flush();
  return status;
}
