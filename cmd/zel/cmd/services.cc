/*
 * Supplies the pre-run steps backed by the platform client; the update check is bound to Version,
 * so its caller passes no arguments.
 */
#include "cmd/zel/cmd/services.h"

#include "cmd/zel/cmd/version.h"
#include "pkg/cli/auth.h"
#include "pkg/cli/update_check.h"

namespace cmd {

PreRunServices DefaultPreRunServices() {
  PreRunServices s;
  s.initialize_api_client = cli::InitializeTessaryClientForOpenApi;
  s.check_for_updates = [] { return cli::CheckForUpdates(Version); };
  return s;
}

}  // namespace cmd
