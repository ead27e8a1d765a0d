/*
 * Fetches a token and stores it in the shared configuration, then builds a client over that
 * configuration.
 */
#include "pkg/cli/api_client.h"

#include "pkg/cli/auth.h"

namespace cli {

errors::Result<sdk::APIClient> GetTessaryClientFromOpenApi(Platform& p) {
  auto token = NewClientToken(p);
  if (!token) return token.error();
  ClientState& s = p.state;
  s.OpenApiConfiguration->AddDefaultHeader("Authorization", *token);
  // An HTTPClient that is already set is kept.
  if (!s.OpenApiConfiguration->HTTPClient) s.OpenApiConfiguration->HTTPClient = p.http;
  return sdk::NewAPIClient(s.OpenApiConfiguration);
}

}  // namespace cli
