/*
 * Pairs the process platform with a factory that makes a new terminal per call.
 */
#include "cmd/zel/cmd/cmdutil/services.h"

namespace cmdutil {

Services ProcessServices() {
  return Services{cli::ProcessPlatform(), [] { return std::make_unique<prompt::TtyTerminal>(); }};
}

}  // namespace cmdutil
