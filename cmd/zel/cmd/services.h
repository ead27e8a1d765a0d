// The pre-run steps that talk to the platform: the API client configuration
// for the endpoints, and the update check.
#pragma once

#include "cmd/zel/cmd/root.h"

namespace cmd {

PreRunServices DefaultPreRunServices();

}  // namespace cmd
