/*
 * Turns the bearer token of a request into the caller's claims, or refuses the request.
 * CheckCallerOnHead drives the path: ValidateAndParseJWT gets the RSA key, has the token checked
 * and reads its claims into two layouts, and SetAuthorizingFieldsInRequestUsingJWT looks up the
 * matching organisation, user and roles in the database. Errors stop the path and go back as
 * results, whereas a claim of the wrong kind is only logged. Between calls this code keeps the
 * last parsed key, shared behind a mutex.
 */
#include "routers/middleware/jwt.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string_view>

#include "pkg/config/envconf.h"
#include "pkg/errors/values.h"
#include "pkg/logger/logger.h"
#include "pkg/models/lookups.h"
#include "pkg/models/rows.h"
#include "pkg/strutil/base64.h"
#include "repkg/db/model.h"

namespace routers::middleware {
namespace {

using json = nlohmann::json;

std::string OpenSSLError() {
  // Takes the oldest entry of the thread's OpenSSL error queue and drops the rest, so that a later
  // call cannot report this failure as its own.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Base64 with the URL alphabet and no padding, as JWT segments are written.
errors::Result<std::string> DecodeSegment(std::string_view s) {
  std::string out;
  if (!strutil::WebSafeBase64Unescape(s, &out))
    return errors::Error("illegal base64 data in token");
  return out;
}

// The signature covers the first two segments as they were sent, still encoded and with the dot
// between them. The digest is fixed to SHA-256; the rest of the scheme follows from the key's
// type.
errors::Status VerifyRS256(EVP_PKEY* key, std::string_view signed_part,
                           const std::string& signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) {
    return errors::Error("cannot verify: " + OpenSSLError());
  }
  // The result is 1 for a match, 0 for a mismatch and negative for other failures, so only exactly
  // 1 may pass.
  int ok = EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size());
  ERR_clear_error();
  if (ok != 1) return errors::Error("crypto/rsa: verification error");
  return errors::Ok();
}

// A registered time claim as seconds; nothing when absent or null.
errors::Result<std::optional<double>> TimeClaim(const json& claims, const char* key) {
  // Callers test the Result first (wrong kind) and then the optional in it (absent or null). A
  // double keeps fractions of a second.
  auto it = claims.find(key);
  if (it == claims.end() || it->is_null()) return std::optional<double>();
  if (!it->is_number()) return errors::Error(std::string("invalid type for claim \"") + key + "\"");
  return std::optional<double>(it->get<double>());
}

// Checks the signature (RS256 only) and the time claims; gives the claims.
errors::Result<json> ParseToken(std::string_view token, EVP_PKEY* key, double now) {
  auto first = token.find('.');
  // Without a first dot `second` becomes npos too, so the next test covers no dot, one dot and
  // more than two. In "aaa.bb.c" first is 3 and second is 6.
  auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return errors::Error("token contains an invalid number of segments");
  }
  auto header_text = DecodeSegment(token.substr(0, first));
  if (!header_text) return header_text.error();
  // The last argument turns exceptions off: bad text gives a discarded value, which is no object
  // and fails the next test.
  json header = json::parse(*header_text, nullptr, false);
  if (!header.is_object()) return errors::Error("token header is not a JSON object");
  // The algorithm is fixed here, never taken from the token.
  auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != "RS256") {
    std::string named = alg != header.end() && alg->is_string() ? alg->get<std::string>() : "";
    return errors::Error("unexpected signing method: \"" + named + "\"");
  }
  // Extensions named critical must be understood; this check understands
  // none, so any "crit" member (even an empty or malformed one) is refused.
  if (header.contains("crit")) {
    return errors::Error("token header names critical extensions that are not understood: " +
                         header["crit"].dump());
  }
  auto signature = DecodeSegment(token.substr(second + 1));
  if (!signature) return signature.error();
  // Verification comes before the payload is decoded, so no claim is parsed or acted on until the
  // signature has matched.
  if (auto st = VerifyRS256(key, token.substr(0, second), *signature); !st) return st.error();
  // The payload lies between the dots: with dots at 3 and 6 it starts at 4 and is 6 - 3 - 1 = 2
  // characters long.
  auto payload = DecodeSegment(token.substr(first + 1, second - first - 1));
  if (!payload) return payload.error();
  json claims = json::parse(*payload, nullptr, false);
  if (!claims.is_object()) return errors::Error("token claims are not a JSON object");

  auto exp = TimeClaim(claims, "exp");
  if (!exp) return exp.error();
  if (!*exp) return errors::Error("token has no expiry (\"exp\")");
  // The bounds have no leeway. With an expiry of 1000 a token passes at 999.9 and fails at 1000.
  if (now >= **exp) return errors::Error("token is expired");
  auto nbf = TimeClaim(claims, "nbf");
  if (!nbf) return nbf.error();
  if (*nbf && now < **nbf) return errors::Error("token is not valid yet");
  auto iat = TimeClaim(claims, "iat");
  if (!iat) return iat.error();
  if (*iat && now < **iat) return errors::Error("token used before issued");
  return claims;
}

// One claim's value of the kind `out` holds; false when `v` is another kind.
bool ReadClaim(const json& v, std::string* out) {
  // Like the other overloads, this leaves `out` untouched when it returns false, so a mismatched
  // field keeps its default.
  if (!v.is_string()) return false;
  *out = v.get<std::string>();
  return true;
}
bool ReadClaim(const json& v, bool* out) {
  if (!v.is_boolean()) return false;
  *out = v.get<bool>();
  return true;
}
// A whole number, also when written with a fraction of zero.
bool ReadClaim(const json& v, int64_t* out) {
  // A float must survive truncation unchanged and stay below 9.2e18 in size, just under the
  // int64_t limit, because converting a double that is out of range is undefined. So 1700000000.0
  // is read and 1700000000.5 is not.
  if (v.is_number_integer()) {
    *out = v.get<int64_t>();
  } else if (v.is_number_float() && std::trunc(v.get<double>()) == v.get<double>() &&
             std::fabs(v.get<double>()) < 9.2e18) {
    *out = static_cast<int64_t>(v.get<double>());
  } else {
    return false;
  }
  return true;
}
bool ReadClaim(const json& v, std::vector<json>* out) {
  // The elements are copied as raw JSON whatever their kinds, so a list mixing texts and objects
  // is accepted.
  if (!v.is_array()) return false;
  out->assign(v.begin(), v.end());
  return true;
}
// A free-form object.
bool ReadClaim(const json& v, json* out) {
  if (!v.is_object()) return false;
  *out = v;
  return true;
}

// Fills record fields from a JSON object the way the platform's decoder
// does: keys match exactly or else without regard to case, null and absent
// members leave the field alone, and a member of the wrong kind is noted
// (the first one is reported) while the other fields are still filled.
class Reader {
 public:
  explicit Reader(const json& obj) : obj_(obj) {}

  template <class T>
  void Field(const char* key, T* out) {
    if (const json* v = Find(key); v != nullptr && !ReadClaim(*v, out)) Mismatch(key, *v);
  }
  void TextList(const char* key, std::vector<std::string>* out) {
    std::optional<std::vector<std::string>> list;
    // Goes through the optional form so that `out` is replaced only when a list was really read.
    TextList(key, &list);
    if (list) *out = std::move(*list);
  }
  void TextList(const char* key, std::optional<std::vector<std::string>>* out) {
    const json* v = Find(key);
    if (v == nullptr) return;
    if (!v->is_array()) return Mismatch(key, *v);
    // Keeps one entry per element, so positions are preserved: ["a", null, 5] gives "a" and two
    // empty strings, and only the 5 is noted as a mismatch.
    std::vector<std::string> list;
    for (const auto& e : *v) {
      if (e.is_string()) {
        list.push_back(e.get<std::string>());
      } else {
        if (!e.is_null()) Mismatch(key, e);
        list.emplace_back();
      }
    }
    *out = std::move(list);
  }
  /// The member `key` when it is an object; a mismatch when it is another kind.
  const json* Nested(const char* key) {
    const json* v = Find(key);
    if (v != nullptr && !v->is_object()) {
      Mismatch(key, *v);
      return nullptr;
    }
    return v;
  }
  void Take(const Reader& nested) {
    // An earlier mismatch of this reader wins over the nested one, which keeps the first in
    // reading order.
    if (!error && nested.error) error = nested.error;
  }

  std::optional<std::string> error;

 private:
  const json* Find(const char* key) const {
    // The scan runs only when the exact key is absent, so a null under the exact key hides other
    // spellings. The default JSON object is sorted by key, so of "TENANTID" and "tenantid" the
    // scan for "tenantId" meets the first one first.
    auto it = obj_.find(key);
    if (it == obj_.end()) {
      std::string want = key;
      for (auto m = obj_.begin(); m != obj_.end(); ++m) {
        const std::string& k = m.key();
        // The sizes must agree before std::equal, which does not check the end of `want`. The
        // casts are needed because tolower is undefined for negative char values.
        if (k.size() == want.size() &&
            std::equal(k.begin(), k.end(), want.begin(), [](char a, char b) {
              return std::tolower(static_cast<unsigned char>(a)) ==
                     std::tolower(static_cast<unsigned char>(b));
            })) {
          it = m;
          break;
        }
      }
    }
    if (it == obj_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void Mismatch(const char* key, const json& v) {
    if (!error)
      error =
          std::string("json: cannot unmarshal ") + v.type_name() + " into field \"" + key + "\"";
  }

  // Borrowed, not copied: the JSON object has to outlive the reader.
  const json& obj_;
};

// `error` is assigned even when nothing went wrong, which wipes a value left by an earlier call.
// ValidateAndParseJWT relies on this, as it passes one variable to both layout functions.
JWTPayloadFromArg ReadUserLayout(const json& claims, std::optional<std::string>* error) {
  JWTPayloadFromArg p;
  Reader r(claims);
  r.Field("sub", &p.Sub);
  r.Field("name", &p.Name);
  r.Field("email", &p.Email);
  r.Field("email_verified", &p.EmailVerified);
  if (const json* m = r.Nested("metadata")) {
    Reader nested(*m);
    nested.Field("name", &p.Metadata.Name);
    r.Take(nested);
  }
  r.TextList("roles", &p.Roles);
  r.Field("permissions", &p.Permissions);
  r.Field("tenantId", &p.Tenantid);
  r.TextList("tenantIds", &p.Tenantids);
  r.Field("profilePictureUrl", &p.Profilepictureurl);
  r.Field("type", &p.Type);
  r.Field("iat", &p.Iat);
  r.Field("exp", &p.Exp);
  r.Field("iss", &p.Iss);
  *error = r.error;
  return p;
}

// Reads some claims in another shape than the user layout: permissions must be texts and metadata
// stays a whole object. A good user token can therefore log a mismatch here and still be accepted.
JWTFromCli ReadApiLayout(const json& claims, std::optional<std::string>* error) {
  JWTFromCli c;
  Reader r(claims);
  r.Field("sub", &c.Sub);
  r.Field("tenantId", &c.Tenantid);
  r.TextList("roles", &c.Roles);
  r.TextList("permissions", &c.Permissions);
  r.Field("metadata", &c.Metadata);
  r.Field("createdByUserId", &c.Createdbyuserid);
  r.Field("type", &c.Type);
  r.Field("iat", &c.Iat);
  r.Field("exp", &c.Exp);
  r.Field("iss", &c.Iss);
  *error = r.error;
  return c;
}

}  // namespace

namespace {

// The last key parsed and the file bytes it came from: a check reads the file
// every time but parses it only when its bytes change. Failures are not kept,
// so a bad file fails (and logs) the same way on every call.
struct ParsedKeyCache {
  // Guards `bytes` and `key` together, since a key must stay paired with the text it was parsed
  // from.
  std::mutex mu;
  std::string bytes;
  RSAPublicKey key;

  // Null means a miss. The result shares ownership, so a key in use stays alive when Keep replaces
  // it.
  RSAPublicKey Find(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu);
    return key && bytes == text ? key : nullptr;
  }
  void Keep(const std::string& text, RSAPublicKey k) {
    std::lock_guard<std::mutex> lock(mu);
    bytes = text;
    key = std::move(k);
  }
};

ParsedKeyCache& KeyCache() {
  // Created on first use, with C++ guarding against concurrent initialisation, and never deleted,
  // so it remains usable during shutdown.
  static auto* cache = new ParsedKeyCache();
  return *cache;
}

errors::Result<RSAPublicKey> ParseRSAPublicKey(const std::string& path, const std::string& text) {
  // The BIO reads `text` in place, so the string must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    errors::Error err("rsa public key not in pem format");
    logger::Log().Error(
        "Use `ssh-keygen -f id_rsa.pub -e -m pem > id_rsa.pem` to generate the pem encoding of "
        "your RSA public key");
    logger::Log().Error("{} Public key location={}", err.Message(), path);
    return err;
  }
  // A successful read hands over three OpenSSL allocations. Copying them and freeing them here
  // means the returns below have nothing to release.
  std::string type = name;
  std::string der(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  if (type != "PUBLIC KEY") {
    logger::Log().Error("RSA public key is of the wrong type Pem Type={}", type);
    return errors::Error(errors::ErrInvalidPublicKey.Message() + ": PEM block of type \"" + type +
                         "\", want \"PUBLIC KEY\"");
  }
  // d2i_PUBKEY moves the pointer it is given, so it gets one of its own.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  if (key == nullptr) {
    errors::Error err("asn1: structure error: " + OpenSSLError());
    logger::Log().Error("Unable to parse RSA public key, generating a temp one: {}", err.Message());
    return err;
  }
  // Ownership is taken before the type test, so a key of another type is freed on the refusing
  // return.
  RSAPublicKey owned(key, EVP_PKEY_free);
  if (EVP_PKEY_base_id(key) != EVP_PKEY_RSA) {
    logger::Log().Error("Unable to parse RSA public key, generating a temp one");
    return errors::Error(errors::ErrInvalidPublicKey.Message() + ": not an RSA key");
  }
  return owned;
}

}  // namespace

errors::Result<RSAPublicKey> ReadRSAPublicKeyFromFile(const std::string& path, files::Disk& disk) {
  auto text = disk.ReadFile(path);
  if (!text) {
    logger::Log().Error("No RSA public key found, generating temp one: {}", text.error().Message());
    return text.error();
  }
  // One key is kept, so a steady file is parsed once, while two files read in turn are parsed on
  // each call.
  if (RSAPublicKey known = KeyCache().Find(*text)) return known;
  auto key = ParseRSAPublicKey(path, *text);
  if (key) KeyCache().Keep(*text, *key);
  return key;
}

errors::Result<std::shared_ptr<ValidateAndParseJWTOutput>> ValidateAndParseJWT(
    const std::string& token, const timeutil::Clock& clock, files::Disk& disk) {
  std::string_view bare = token;
  // The prefix must match exactly, case and single blank included; 7 is its length.
  if (bare.rfind("Bearer ", 0) == 0) bare.remove_prefix(7);

  auto key = ReadRSAPublicKeyFromFile(config::GetEnvConf().JWTPublicKeyFileLocation, disk);
  if (!key) {
    logger::Log().Error("Error while reading the public key");
    return key.error();
  }
  // Seconds with their fraction, the unit ParseToken compares the claims in.
  double now = std::chrono::duration<double>(clock.Now().time_since_epoch()).count();
  auto claims = ParseToken(bare, key->get(), now);
  if (!claims) {
    logger::Log().Error("failed to parse JWT token: {}\n", claims.error().Message());
    return claims.error();
  }
  auto out = std::make_shared<ValidateAndParseJWTOutput>();
  out->JWTBytes = claims->dump(2);
  std::optional<std::string> error;
  // Both layouts are filled from the same claims. The one that does not fit keeps its defaults,
  // such as an empty Email for an API token.
  out->JWTPayloadFromArg = std::make_shared<JWTPayloadFromArg>(ReadUserLayout(*claims, &error));
  if (error) logger::Log().Error("{}", *error);
  out->JWTFromCli = std::make_shared<JWTFromCli>(ReadApiLayout(*claims, &error));
  if (error) logger::Log().Error("{}", *error);
  return out;
}

errors::Result<std::shared_ptr<types::XTessaryClaims>> SetAuthorizingFieldsInRequestUsingJWT(
    const JWTPayloadFromArg* user, const JWTFromCli* cli) {
  // A null layout reads as empty strings, so it is treated like one whose claims are missing.
  std::string email = user != nullptr ? user->Email : "";
  std::string creator = cli != nullptr ? cli->Createdbyuserid : "";
  if (email.empty() && creator.empty()) {
    logger::Log().Error("The token names neither a user e-mail nor the user who made it");
    return errors::Error("token names no user");
  }
  std::string tenant = user != nullptr ? user->Tenantid : "";
  if (tenant.empty() && cli != nullptr) tenant = cli->Tenantid;
  if (tenant.empty()) {
    logger::Log().Error("Failed to retrieve tenant from auth session!");
    return errors::Error("failed to retrieve tenant from auth session");
  }

  auto db = repkg::db::ServerDB();
  models::Organization org;
  if (auto st = db.Where("tenant_id = ?", {tenant}).First(org); !st) {
    logger::Log().Error("No organization found for tenant {}: {}", tenant, st.error().Message());
    return st.error();
  }
  models::User found;
  auto users = db;
  // With both an e-mail and a maker the conditions add up, so a pair belonging to two different
  // users finds no row. The check at the top ensures that at least one condition applies.
  if (!email.empty()) users = users.Where("email = ?", {email});
  if (!creator.empty()) users = users.Where("frontegg_user_id = ?", {creator});
  if (auto st = users.First(found); !st) {
    logger::Log().Error("Could not find user with email = {}", email);
    return st.error();
  }
  // Only the roles the user holds in the token's organisation.
  std::vector<models::Role> roles;
  if (auto st = db.Where("user_id = ? and organization_id = ?", {found.ID, org.OrganizationID})
                    .Find(roles);
      !st) {
    logger::Log().Error("Could not find roles for user_id = {}", found.ID);
    return st.error();
  }
  auto claims = std::make_shared<types::XTessaryClaims>();
  // A user without roles in the organisation is no error and gets claims with an empty role list.
  for (const auto& r : roles) claims->Roles.push_back(r.Kind);
  claims->OrgID = org.OrganizationID;
  claims->UserID = found.ID;
  if (user != nullptr) claims->TenantIds = user->Tenantids;
  return claims;
}

webctx::Admission CheckCallerOnHead(webctx::Context& head) {
  const webctx::Admission refused{401, "Unauthorized"};
  // No token, nothing to check: the key file is not even read.
  std::string token = head.request().Header("Authorization");
  if (token.empty()) return refused;
  auto parsed = ValidateAndParseJWT(token);
  if (!parsed) return refused;
  auto claims = SetAuthorizingFieldsInRequestUsingJWT((*parsed)->JWTPayloadFromArg.get(),
                                                      (*parsed)->JWTFromCli.get());
  // Tests the result and the pointer inside it, because the next line dereferences both.
  if (!claims || !*claims) return refused;
  models::PutClaims(head, **claims);
  return {};
}

}  // namespace routers::middleware
