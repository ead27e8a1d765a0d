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

struct Platform;

/// A REST client for the identity provider (`FronteggVelkoranURL`).
RestClient getFronteggClient(const Platform& p);

/// Asks the identity provider for a token with `client_id` and `secret`. A
/// status of 400 or more fails with "error status code".
errors::Result<GetClientIDAndSecretResponse> GetClientAuthInfo(const Platform& p,
                                                               const std::string& client_id,
                                                               const std::string& secret);

/// A new token for the run's key and secret, kept as `SavedAccessToken`
/// (the clients built with it send it bare as "Authorization"). A failure is
/// logged ("Could not construct client (internal err). Err: ...") and
/// returned; the saved token is then left as it was.
errors::Result<std::string> NewClientToken(Platform& p);

}  // namespace cli
