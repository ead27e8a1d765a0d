#include "pkg/cli/api_client.h"

#include "pkg/cli/auth.h"
#include "pkg/logger/logger.h"

namespace cli {

errors::Result<sdk::APIClient> GetTessaryClientFromOpenApi(Platform& p) {
  ClientState& s = p.state;
  auto token = GetClientAuthInfo(p, s.ApiTokenConfig.ClientID, s.ApiTokenConfig.ClientSecret);
  if (!token) {
    logger::Log().Error("Could not construct client (internal err). Err: {}",
                        token.error().Message());
    return token.error();
  }
  s.SavedAccessToken = token->Accesstoken;
  s.OpenApiConfiguration->AddDefaultHeader("Authorization", token->Accesstoken);
  if (!s.OpenApiConfiguration->HTTPClient) s.OpenApiConfiguration->HTTPClient = p.http;
  return sdk::NewAPIClient(s.OpenApiConfiguration);
}

}  // namespace cli
