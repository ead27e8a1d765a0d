/*
 * Signs HTTP requests with AWS Signature Version 4, either in an Authorization header (SignV4) or
 * in the URL's query (PresignV4). Both reduce the request to a canonical text, hash it into a
 * string to sign, and sign that with a key derived from the secret, date, region and service. The
 * server rebuilds the same text, so a single differing byte makes the signature fail. Whatever is
 * to be signed must therefore be on the request before CanonicalRequest runs, and must stay
 * unchanged afterwards.
 */
#include "pkg/aws/signer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "pkg/aws/escape.h"
#include "pkg/aws/url.h"

namespace aws {
namespace {

constexpr const char* kAlgorithm = "AWS4-HMAC-SHA256";

// Two lower-case digits per byte, high half first: 0x4b gives "4b". The case matters because the
// hash's hex text is itself signed.
std::string Hex(const unsigned char* d, size_t n) {
  static const char* hex = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = hex[d[i] >> 4];
    out[2 * i + 1] = hex[d[i] & 15];
  }
  return out;
}

// Returns the 32 raw bytes, not hex, so that the result can be the key of the next call. They may
// include zero bytes, hence the explicit length.
std::string Hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// UTC time in the basic ISO form, such as "20240305T070809Z". Callers cut the first eight
// characters off as the scope's date, so the zero padding must stay.
std::string AmzDate(timeutil::Time now) {
  timeutil::Civil c = timeutil::InUtc(now);
  char buf[40];
  snprintf(buf, sizeof buf, "%04lld%02d%02dT%02d%02d%02dZ", static_cast<long long>(c.year), c.month,
           c.day, c.hour, c.minute, c.second);
  return buf;
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Resolves "." and ".." segments, keeping a trailing "/".
std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  // Running up to and including size() also handles the piece after the last slash. Empty pieces
  // are dropped, so "/a/./b/..//c/" becomes "/a/c/", and ".." at the root has no effect.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string seg = path.substr(i, j - i);
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
    } else if (seg != "." && !seg.empty()) {
      out.push_back(seg);
    }
    i = j + 1;
  }
  std::string r;
  for (const auto& s : out) r += "/" + s;
  if (r.empty()) return "/";
  if (path.size() > 1 && path.back() == '/') r += "/";
  return r;
}

// Sorts the parameters by name, then value, in the escaped form they have in the URL; a parameter
// without "=" gains one, so "b=2&a" becomes "a=&b=2". Names and values are compared separately
// because "=" sorts after digits: as whole strings "a1=0" would come before "a=1".
std::string CanonicalQuery(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t i = 0;
  // Without the empty check, an empty query would yield one empty pair and a stray "=" instead of
  // an empty line.
  while (!query.empty() && i <= query.size()) {
    size_t j = query.find('&', i);
    if (j == std::string::npos) j = query.size();
    std::string pair = query.substr(i, j - i);
    auto eq = pair.find('=');
    pairs.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
    i = j + 1;
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += k + "=" + v;
  }
  return out;
}

// Headers left out of the signature. The comparison is exact, so the name must already be in lower
// case.
bool Unsigned(const std::string& name) {
  return name == "authorization" || name == "expect" || name == "user-agent" ||
         name == "transfer-encoding" || name == "x-amzn-trace-id";
}

// The blanks that split a header value as the reference signer splits it
// (Python's str.split(): ASCII white space and the separators 0x1c-0x1f).
bool IsSplitBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f);
}

// A blank is only remembered, and written once a further character follows. Runs thus shrink to
// one space and blanks at either end vanish: "  a \t b " gives "a b".
std::string CollapseBlanks(const std::string& v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (IsSplitBlank(c)) {
      blank = !out.empty();
    } else {
      if (blank) out += ' ';
      blank = false;
      out += c;
    }
  }
  return out;
}

struct Canonical {
  std::string request;
  std::string signed_headers;
};

Canonical CanonicalRequest(const HttpRequest& req, const std::string& service,
                           const std::string& payload_hash) {
  UrlParts url = ParseUrl(req.url);
  std::string path = url.path;
  // S3 keys may hold "." or empty segments that count, so its path is signed as it stands in the
  // URL.
  if (service != "s3") path = UriEscapePath(RemoveDotSegments(path));
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [k, v] : req.headers) {
    std::string name = Lower(k);
    if (Unsigned(name)) continue;
    auto it = std::find_if(headers.begin(), headers.end(),
                           [&](const auto& h) { return h.first == name; });
    // Repeated headers become one line, their values joined by commas in request order.
    if (it != headers.end()) {
      it->second += "," + CollapseBlanks(v);
    } else {
      headers.emplace_back(name, CollapseBlanks(v));
    }
  }
  std::sort(headers.begin(), headers.end());
  Canonical c;
  std::string canon_headers;
  for (const auto& [k, v] : headers) {
    canon_headers += k + ":" + v + "\n";
    if (!c.signed_headers.empty()) c.signed_headers += ';';
    c.signed_headers += k;
  }
  // The header block already ends in a newline, so the next one makes the blank line the format
  // requires before the signed names.
  c.request = req.method + "\n" + path + "\n" + CanonicalQuery(url.query) + "\n" + canon_headers +
              "\n" + c.signed_headers + "\n" + payload_hash;
  return c;
}

std::string Signature(const Credentials& creds, const std::string& date,
                      const std::string& amz_date, const std::string& scope,
                      const std::string& region, const std::string& service,
                      const std::string& canonical_request) {
  std::string to_sign = std::string(kAlgorithm) + "\n" + amz_date + "\n" + scope + "\n" +
                        Sha256Hex(canonical_request);
  // Each step keys the next, which ties the key to one day, region and service. The order matches
  // that of the scope.
  std::string k = Hmac("AWS4" + creds.secret_access_key, date);
  k = Hmac(k, region);
  k = Hmac(k, service);
  k = Hmac(k, "aws4_request");
  std::string sig = Hmac(k, to_sign);
  return Hex(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return Hex(d, sizeof d);
}

void SignV4(HttpRequest& req, const Credentials& creds, const std::string& region,
            const std::string& service, timeutil::Time now) {
  std::string amz_date = AmzDate(now);
  // Taken from the same timestamp, so the scope and X-Amz-Date cannot fall on different days
  // around midnight.
  std::string date = amz_date.substr(0, 8);
  req.RemoveHeader("Authorization");
  if (req.Header("host").empty()) req.SetHeader("host", ParseUrl(req.url).HostHeader());
  req.SetHeader("X-Amz-Date", amz_date);
  if (!creds.session_token.empty()) req.SetHeader("X-Amz-Security-Token", creds.session_token);
  std::string payload_hash = Sha256Hex(req.body);
  if (service == "s3") req.SetHeader("X-Amz-Content-SHA256", payload_hash);
  std::string scope = date + "/" + region + "/" + service + "/aws4_request";
  Canonical c = CanonicalRequest(req, service, payload_hash);
  std::string sig = Signature(creds, date, amz_date, scope, region, service, c.request);
  req.SetHeader("Authorization", std::string(kAlgorithm) + " Credential=" + creds.access_key_id +
                                     "/" + scope + ", SignedHeaders=" + c.signed_headers +
                                     ", Signature=" + sig);
}

// Works on a copy and returns the finished URL. Headers already on the request are signed too, so
// whoever uses the URL must send them with the same values.
std::string PresignV4(const HttpRequest& request, const Credentials& creds,
                      const std::string& region, const std::string& service, timeutil::Time now,
                      int expires_seconds) {
  HttpRequest req = request;
  std::string amz_date = AmzDate(now);
  std::string date = amz_date.substr(0, 8);
  std::string scope = date + "/" + region + "/" + service + "/aws4_request";
  if (req.Header("host").empty()) req.SetHeader("host", ParseUrl(req.url).HostHeader());
  // For S3 this literal replaces the hash, leaving the body outside the signature; for other
  // services the body sent must be the one hashed here.
  std::string payload_hash = service == "s3" ? "UNSIGNED-PAYLOAD" : Sha256Hex(req.body);
  // The signed-header list is known before the query is complete.
  std::string signed_headers = CanonicalRequest(req, service, payload_hash).signed_headers;
  std::string query = ParseUrl(req.url).query;
  std::string auth = "X-Amz-Algorithm=" + std::string(kAlgorithm) +
                     "&X-Amz-Credential=" + UriEscape(creds.access_key_id + "/" + scope) +
                     "&X-Amz-Date=" + amz_date +
                     "&X-Amz-Expires=" + std::to_string(expires_seconds) +
                     "&X-Amz-SignedHeaders=" + UriEscape(signed_headers);
  if (!creds.session_token.empty()) {
    auth += "&X-Amz-Security-Token=" + UriEscape(creds.session_token);
  }
  std::string base = req.url.substr(0, req.url.find('?'));
  // The authentication parameters must be in the URL before the canonical request is built, as
  // they are signed too. The signature is appended last because it cannot cover itself.
  req.url = base + "?" + (query.empty() ? "" : query + "&") + auth;
  Canonical c = CanonicalRequest(req, service, payload_hash);
  std::string sig = Signature(creds, date, amz_date, scope, region, service, c.request);
  return req.url + "&X-Amz-Signature=" + sig;
}

}  // namespace aws
