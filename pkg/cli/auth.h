// Access tokens from the identity provider, and the API client settings that
// carry them.
//
// Tokens are never cached: every `GetClientAuthInfo` asks the identity
// provider anew. The client id and secret never appear in a log line or an
// error text; a rejected request logs the provider's answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/cli/rest_client.h"
#include "pkg/errors/error.h"
#include "pkg/sdk/apis.h"

namespace cli {

/// The identity provider's answer. Only `Accesstoken` is used.
struct GetClientIDAndSecretResponse {
  std::string Expires;         // "expires"
  std::int64_t Expiresin = 0;  // "expiresIn"
  std::string Accesstoken;     // "accessToken"
  std::string Refreshtoken;    // "refreshToken"
};

/// Reads the answer (keys in any case, unknown keys ignored).
errors::Result<GetClientIDAndSecretResponse> DecodeClientIDAndSecretResponse(std::string_view body);

/// The token request body: the seven keys of the configuration record in
/// their order, with only the client id and secret filled.
std::string TokenRequestBody(const std::string& client_id, const std::string& secret);

/// A REST client for the identity provider (`FronteggVelkoranURL`).
RestClient getFronteggClient();

/// Asks the identity provider for a token with `client_id` and `secret`. A
/// status of 400 or more fails with "error status code".
errors::Result<GetClientIDAndSecretResponse> GetClientAuthInfo(const std::string& client_id,
                                                               const std::string& secret);

/// Replaces `OpenApiConfiguration` with a fresh configuration for the current
/// API host (scheme https, server "//<host>/api/v1"; in mode "dev" scheme
/// http and "//localhost:8000/api/v1").
void InitializeTessaryClientForOpenApi();

/// A new token and a new API client on every call: the token is kept as
/// `SavedAccessToken` and set, bare, as the "Authorization" default header of
/// `OpenApiConfiguration`, so every client over it sends the newest token.
errors::Result<sdk::APIClient> GetTessaryClientFromOpenApi();

}  // namespace cli
