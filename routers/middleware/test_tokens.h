// Keys and signed tokens made on the spot, for the JWT check's tests and
// benchmark (header only; links OpenSSL's crypto library).
//
//   auto key = routers::middleware::testtokens::NewKey();
//   std::string pem = routers::middleware::testtokens::PublicPem(key.get());
//   std::string token = routers::middleware::testtokens::Token(key.get(), claims);
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "pkg/strutil/base64.h"

namespace routers::middleware::testtokens {

using Key = std::shared_ptr<EVP_PKEY>;

/// A fresh RSA 2048 key, or an EC P-256 key when `rsa` is false.
inline Key NewKey(bool rsa = true) {
  return Key(rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"), EVP_PKEY_free);
}

inline std::string FromBio(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(bio);
  return s;
}

/// The public key as a "PUBLIC KEY" PEM block.
inline std::string PublicPem(EVP_PKEY* k) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, k);
  return FromBio(bio);
}

/// Base64 with the URL alphabet, unpadded.
inline std::string B64Url(const std::string& bytes) { return strutil::WebSafeBase64Escape(bytes); }

/// The RS256 signature of `input`.
inline std::string SignRS256(EVP_PKEY* k, const std::string& input) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, k);
  size_t n = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(input.data());
  EVP_DigestSign(ctx.get(), nullptr, &n, data, input.size());
  std::string sig(n, '\0');
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n, data, input.size());
  sig.resize(n);
  return sig;
}

/// A token with `claims` (and `header`), signed with RS256 by `k`.
inline std::string Token(EVP_PKEY* k, const nlohmann::json& claims,
                         const nlohmann::json& header = {{"alg", "RS256"}, {"typ", "JWT"}}) {
  std::string input = B64Url(header.dump()) + "." + B64Url(claims.dump());
  return input + "." + B64Url(SignRS256(k, input));
}

}  // namespace routers::middleware::testtokens
