// Platform look-ups shared by the commands, and the reporting of failed API
// calls.
//
// Successful look-ups are kept in the run's memo table (`lookupMemo`) and
// handed out again without asking the platform; failures store nothing.
#pragma once

#include <string>

#include "pkg/cli/platform.h"
#include "pkg/cli/tessary_client.h"
#include "pkg/errors/error.h"

namespace cli {

/// The "error" text of a failed API call's body (a JSON object whose "error"
/// member is text); "" for any other error or body.
std::string ParseError(const errors::Error& error);

/// Logs `ParseError` of `error` at Error, in red.
void LogError(const errors::Error& error);

/// The organisation (GET "/org" through the plain REST client), memoised
/// under "zel_current_org"; a memo hit logs "Returning cached Org data.".
errors::Result<FetchOrgResponse> GetOrgInfo(Platform& p);

/// The server configuration for the names; not memoised.
RestAnswer<ServerConfigResponse> GetServerConfig(Platform& p, const std::string& environment_name,
                                                 const std::string& cluster_name,
                                                 const std::string& app_name);

}  // namespace cli
