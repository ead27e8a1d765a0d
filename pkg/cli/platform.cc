#include "pkg/cli/platform.h"

namespace cli {

Platform ProcessPlatform() {
  return Platform{State(),
                  config::ProcessEnv(),
                  files::RealDiskInstance(),
                  sdk::DefaultHttpClient(),
                  timeutil::SystemClock(),
                  proc::RealRunnerInstance()};
}

}  // namespace cli
