// The JWT check of the server's API.
//
// Callers authenticate with a JSON Web Token that the identity provider
// signs with RS256. `ValidateAndParseJWT` verifies it against the RSA public
// key in the PEM file named by `JWTPublicKeyFileLocation` of `EnvConf`
// ("JWT_PUBLIC_KEY_FILE"; read anew for every token, parsed again only when
// its bytes change) and reads its claims in
// both layouts the identity provider issues; `SetAuthorizingFieldsInRequest
// UsingJWT` turns them into the caller's `XTessaryClaims` from the rows
// (organisation by tenant, user by e-mail and/or identity-provider id, the
// user's roles in that organisation). The caller then stores the claims in
// the request context (`models::PutClaims`).
//
//   auto out = routers::middleware::ValidateAndParseJWT(header);
//   if (!out) return Unauthorized();
//   auto claims = routers::middleware::SetAuthorizingFieldsInRequestUsingJWT(
//       (*out)->JWTPayloadFromArg.get(), (*out)->JWTFromCli.get());
//   if (!claims) return Unauthorized();
//   models::PutClaims(framework_ctx, **claims);
//
// `CheckCallerOnHead` does all of that on a request's head, as the web
// server's head check (webctx::HttpServer), so that a caller without a valid
// token is refused before the server reads any of its body.
//
// What the check insists on: the algorithm is RS256 and nothing else (the
// token's header cannot choose another, so a token keyed with the public
// key's text is refused); a header naming critical extensions ("crit") is
// refused, as none is understood; "exp" is present and not passed, "nbf" and "iat"
// (when present) are not in the future; a token naming neither an e-mail nor
// a creating user is refused; the roles are those the user holds in the
// token's organisation only. Failures are plain errors (not coded), and the
// reason is logged on the console logger.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/files/disk.h"
#include "pkg/timeutil/clock.h"
#include "pkg/types/claims.h"
#include "pkg/webctx/server.h"

namespace routers::middleware {

/// The claims of a signed-in user's token (the user layout).
struct JWTPayloadFromArg {
  struct MetadataRecord {
    std::string Name;  ///< "name"
  };
  std::string Sub;                          ///< "sub"
  std::string Name;                         ///< "name"
  std::string Email;                        ///< "email"
  bool EmailVerified = false;               ///< "email_verified"
  MetadataRecord Metadata;                  ///< "metadata"
  std::vector<std::string> Roles;           ///< "roles"
  std::vector<nlohmann::json> Permissions;  ///< "permissions": any JSON values
  std::string Tenantid;                     ///< "tenantId"
  /// "tenantIds"; nothing when the token has none.
  std::optional<std::vector<std::string>> Tenantids;
  std::string Profilepictureurl;  ///< "profilePictureUrl"
  std::string Type;               ///< "type"
  int64_t Iat = 0;                ///< "iat": seconds since 1970
  int64_t Exp = 0;                ///< "exp": seconds since 1970
  std::string Iss;                ///< "iss"
};

/// The claims of an API token made for the command-line tool (the API layout).
struct JWTFromCli {
  std::string Sub;                                     ///< "sub"
  std::string Tenantid;                                ///< "tenantId"
  std::vector<std::string> Roles;                      ///< "roles"
  std::vector<std::string> Permissions;                ///< "permissions"
  nlohmann::json Metadata = nlohmann::json::object();  ///< "metadata": an empty record
  std::string Createdbyuserid;  ///< "createdByUserId": the provider's id of the token's maker
  std::string Type;             ///< "type"
  int64_t Iat = 0;              ///< "iat"
  int64_t Exp = 0;              ///< "exp"
  std::string Iss;              ///< "iss"
};

struct ValidateAndParseJWTOutput {
  std::shared_ptr<middleware::JWTFromCli> JWTFromCli;
  std::shared_ptr<middleware::JWTPayloadFromArg> JWTPayloadFromArg;
  std::string JWTBytes;  ///< the token's claims as JSON indented by two blanks
};

using RSAPublicKey = std::shared_ptr<EVP_PKEY>;

/// Reads the RSA public key from the first PEM block of the file at `path`,
/// which must be of type "PUBLIC KEY" (an X.509 subject public key). The file
/// is read on every call; the key parsed from it is reused while its bytes
/// stay the same (failures are never kept). No key is ever made up.
errors::Result<RSAPublicKey> ReadRSAPublicKeyFromFile(
    const std::string& path, files::Disk& disk = files::RealDiskInstance());

/// Verifies `token` (an optional leading "Bearer " dropped) and reads its
/// claims into both layouts. A claim of the wrong kind is logged and left
/// at its zero value; the other claims are still read.
errors::Result<std::shared_ptr<ValidateAndParseJWTOutput>> ValidateAndParseJWT(
    const std::string& token, const timeutil::Clock& clock = timeutil::SystemClock(),
    files::Disk& disk = files::RealDiskInstance());

/// The caller's claims from the token's two layouts (either may be null),
/// read through the rows database handle (`repkg::db::ServerDB()`). Never
/// succeeds without claims.
errors::Result<std::shared_ptr<types::XTessaryClaims>> SetAuthorizingFieldsInRequestUsingJWT(
    const JWTPayloadFromArg* user, const JWTFromCli* cli);

/// The caller check of a request's head (`webctx::HeadCheck`): the token of
/// its "Authorization" header is verified and turned into the caller's claims,
/// which are stored in `head` (`models::PutClaims`). A request without a
/// token that yields claims is refused with 401 "Unauthorized" (its body is
/// never read). The server's wiring runs it for the routes that need a caller;
/// the workflow log stream takes its token over the WebSocket instead.
webctx::Admission CheckCallerOnHead(webctx::Context& head);

}  // namespace routers::middleware
