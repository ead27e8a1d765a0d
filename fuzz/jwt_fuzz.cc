// Fuzzes the server's JWT check, whose token any caller chooses: checking
// must never crash, hang or leak; no token the fuzzer did not sign with the
// server's key passes, nor one whose signature it spoiled or whose header
// names another algorithm; a token it signed with claims that have not
// expired passes, and its claims come out as they went in.
//
// The first byte chooses: even, the rest is the token as the caller sends
// it; odd, the rest describes a token's header, claims and signature.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/config/envconf.h"
#include "pkg/logger/logger.h"
#include "pkg/timeutil/clock.h"
#include "routers/middleware/jwt.h"
#include "routers/middleware/test_tokens.h"

namespace {

using nlohmann::json;
namespace middleware = routers::middleware;
namespace testtokens = routers::middleware::testtokens;

class Discard : public logger::LogSink {
 public:
  void Write(logger::Level, std::string_view) override {}
};

// 2026-01-01T00:00:00Z.
constexpr int64_t kNow = 1767225600;

testtokens::Key& ServerKey() {
  static testtokens::Key key(EVP_RSA_gen(2048), EVP_PKEY_free);
  return key;
}

const timeutil::Clock& FixedNow() {
  static const timeutil::FixedClock clock{timeutil::Time(std::chrono::seconds(kNow))};
  return clock;
}

void SetUpKeyFile() {
  std::string folder = std::filesystem::temp_directory_path().string() + "/zel-fuzz-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr || !ServerKey()) std::abort();
  static std::string path;
  path = folder + "/jwt.pem";
  FILE* f = std::fopen(path.c_str(), "w");
  std::string pem = testtokens::PublicPem(ServerKey().get());
  if (f == nullptr || std::fwrite(pem.data(), 1, pem.size(), f) != pem.size()) std::abort();
  std::fclose(f);
  config::GetEnvConf().JWTPublicKeyFileLocation = path;
  static std::string removed = folder;
  std::atexit([] { std::filesystem::remove_all(removed); });
}

// A text claim read exactly as it went in, when the claims name it exactly.
void SameText(const json& claims, const char* key, const std::string& read) {
  auto it = claims.find(key);
  if (it != claims.end() && it->is_string() && it->get<std::string>() != read) std::abort();
}

void Signed(FuzzedDataProvider& in) {
  const bool canonical_header = in.ConsumeBool();
  const bool fresh_claims = in.ConsumeBool();
  const bool spoil = in.ConsumeBool();
  const bool bearer = in.ConsumeBool();
  std::string header_text =
      canonical_header ? R"({"alg":"RS256","typ":"JWT"})" : in.ConsumeRandomLengthString(512);
  std::string claims_text = in.ConsumeRandomLengthString(8192);
  json claims = json::parse(claims_text, nullptr, false);
  if (fresh_claims) {
    // Claims of any content that are valid now.
    if (!claims.is_object()) claims = json{{"value", claims.is_discarded() ? json() : claims}};
    claims.erase("nbf");
    claims.erase("iat");
    claims["exp"] = kNow + 3600;
    claims_text = claims.dump();
  }
  std::string input = testtokens::B64Url(header_text) + "." + testtokens::B64Url(claims_text);
  std::string signature = testtokens::SignRS256(ServerKey().get(), input);
  if (spoil) signature[in.ConsumeIntegralInRange<std::size_t>(0, signature.size() - 1)] ^= 1;
  std::string token = (bearer ? "Bearer " : "") + input + "." + testtokens::B64Url(signature);

  auto out = middleware::ValidateAndParseJWT(token, FixedNow());
  json header = json::parse(header_text, nullptr, false);
  bool rs256 = header.is_object() && header.value("alg", json()) == "RS256";
  if (out.ok() && (spoil || !rs256 || header.contains("crit"))) std::abort();
  if (!out.ok()) {
    if (canonical_header && fresh_claims && !spoil) std::abort();
    return;
  }
  // What passed is what was signed.
  if (json::parse((*out)->JWTBytes, nullptr, false) != json::parse(claims_text, nullptr, false)) {
    std::abort();
  }
  const json parsed = json::parse(claims_text);
  const auto& user = *(*out)->JWTPayloadFromArg;
  const auto& cli = *(*out)->JWTFromCli;
  SameText(parsed, "sub", user.Sub);
  SameText(parsed, "email", user.Email);
  SameText(parsed, "tenantId", user.Tenantid);
  SameText(parsed, "iss", user.Iss);
  SameText(parsed, "sub", cli.Sub);
  SameText(parsed, "tenantId", cli.Tenantid);
  SameText(parsed, "createdByUserId", cli.Createdbyuserid);
  if (fresh_claims && (user.Exp != kNow + 3600 || cli.Exp != kNow + 3600)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logger::SetLogger(std::make_unique<logger::Logger>(std::make_unique<Discard>()));
  SetUpKeyFile();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    std::string token(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The key was made for this run: no input can carry its signature.
    if (middleware::ValidateAndParseJWT(token, FixedNow()).ok()) std::abort();
    return 0;
  }
  FuzzedDataProvider in(data + 1, size - 1);
  Signed(in);
  return 0;
}
