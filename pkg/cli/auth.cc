/*
 * Gets an access token from the identity provider: a JSON body with the credentials is posted, the
 * status checked, the answer decoded and the token stored in the client state. GetClientAuthInfo
 * logs one line for a failure, and NewClientToken adds a second line before it passes the same
 * error on.
 */
#include "pkg/cli/auth.h"

#include <fmt/format.h>

#include "pkg/cli/json_fields.h"
#include "pkg/cli/platform.h"
#include "pkg/logger/logger.h"

namespace cli {

namespace {

constexpr char kTokenPath[] = "/identity/resources/auth/v1/api-token";

}  // namespace

// A key that is absent leaves its field at the default, so "{}" decodes without an error to an
// empty Accesstoken.
errors::Result<GetClientIDAndSecretResponse> DecodeClientIDAndSecretResponse(
    std::string_view body) {
  simdjson::dom::parser parser;
  auto root = json::Parse(parser, body);
  if (!root) return root.error();
  GetClientIDAndSecretResponse r;
  auto st = json::ReadObject(
      *root, "GetClientIDAndSecretResponse",
      {
          {"expires", [&](json::Element e) { return json::ReadText(e, &r.Expires); }},
          {"expiresIn", [&](json::Element e) { return json::ReadInt64(e, &r.Expiresin); }},
          {"accessToken", [&](json::Element e) { return json::ReadText(e, &r.Accesstoken); }},
          {"refreshToken", [&](json::Element e) { return json::ReadText(e, &r.Refreshtoken); }},
      });
  if (!st) return st.error();
  return r;
}

// Both values go through json::Quote, so a quote mark inside a secret cannot end its string early.
std::string TokenRequestBody(const std::string& client_id, const std::string& secret) {
  return "{\"clientId\":" + json::Quote(client_id) + ",\"secret\":" + json::Quote(secret) +
         ",\"environment-name\":\"\",\"region\":\"\",\"eks-name\":\"\","
         "\"last-update-check-time\":\"0001-01-01T00:00:00Z\",\"profile\":\"\"}";
}

RestClient getFronteggClient(const Platform& p) {
  RestClient client(p.http);
  const auto& settings = p.state.CLISettings;
  // CLISettings may be unset; the base URL is then empty.
  client.SetBaseURL(settings ? settings->FronteggVelkoranURL : "");
  return client;
}

errors::Result<GetClientIDAndSecretResponse> GetClientAuthInfo(const Platform& p,
                                                               const std::string& client_id,
                                                               const std::string& secret) {
  auto response = getFronteggClient(p).Do(
      "POST", kTokenPath, {}, TokenRequestBody(client_id, secret), {.credentials_in_body = true});
  if (!response) {
    logger::Log().Error("Could not send request. Err: {}", response.error().Message());
    return response.error();
  }
  // The limit is 400 itself: a 399 still goes on to decoding.
  if (response->status_code >= 400) {
    logger::Log().Error("Could not send request. Err: {}", response->body);
    return errors::Error("error status code");
  }
  auto decoded = DecodeClientIDAndSecretResponse(response->body);
  if (!decoded) {
    logger::Log().Error("Could not convert reponse body. The following error occurred: {}",
                        decoded.error().Message());
    return decoded.error();
  }
  return decoded;
}

// ApiTokenConfig has to be filled before this call, because its ClientID and ClientSecret are sent
// as they stand.
errors::Result<std::string> NewClientToken(Platform& p) {
  ClientState& s = p.state;
  auto token = GetClientAuthInfo(p, s.ApiTokenConfig.ClientID, s.ApiTokenConfig.ClientSecret);
  if (!token) {
    logger::Log().Error("Could not construct client (internal err). Err: {}",
                        token.error().Message());
    return token.error();
  }
  s.SavedAccessToken = token->Accesstoken;
  return token->Accesstoken;
}

}  // namespace cli
