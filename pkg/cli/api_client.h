// The generated API's client for the commands that call platform operations.
#pragma once

#include "pkg/cli/platform.h"
#include "pkg/errors/error.h"
#include "pkg/sdk/apis.h"

namespace cli {

/// A new token and a new API client on every call: the token is kept as
/// `SavedAccessToken` and set, bare, as the "Authorization" default header of
/// `OpenApiConfiguration`, so every client over it sends the newest token.
errors::Result<sdk::APIClient> GetTessaryClientFromOpenApi(Platform& p);

}  // namespace cli
