// Fuzzes the path the server routes a request target by, which anyone who
// can reach the server chooses: every spelling of a path (origin or
// absolute form, any unreserved character escaped in either hex case, a
// query after it) reads back as that path, so that a route's rules cannot
// be passed by; and any target gives a path no longer than itself, without
// its query.
//
// The first byte chooses: even, the rest is a raw target (and a route
// pattern after its first NUL); odd, the rest describes a path and how it
// is spelled.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/webctx/server.h"

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void RawTarget(std::string_view rest) {
  auto nul = rest.find('\0');
  std::string_view target = rest.substr(0, nul);
  std::string path = webctx::RoutePath(target);
  if (path.size() > target.size() || path.find('?') != std::string::npos) std::abort();
  if (!target.empty() && target.front() == '/' && path.front() != '/') std::abort();
  if (nul != std::string_view::npos) {
    webctx::Request request;
    request.method = "GET";
    request.target = std::string(target);
    (void)webctx::RouteMatches("", rest.substr(nul + 1), request);
  }
}

void Spellings(FuzzedDataProvider& in) {
  // A path as a router sees it: no query, no escapes of its own.
  std::string path = "/";
  for (auto raw = in.ConsumeRandomLengthString(200); char c : raw) {
    if (c != '?' && c != '%' && c != '\0') path.push_back(c);
  }
  std::string spelled;
  if (in.ConsumeBool()) {
    static const char* const kSchemes[] = {"http", "https", "HTTP", "Https", "ws"};
    spelled = kSchemes[in.ConsumeIntegralInRange<int>(0, 4)];
    spelled += in.ConsumeBool() ? "://" : ":";  // with an authority or without
    if (spelled.back() == '/') {
      for (auto raw = in.ConsumeRandomLengthString(30); char c : raw) {
        if (c != '/' && c != '?') spelled.push_back(c);
      }
    } else if (path.starts_with("//")) {
      spelled += "//";  // else the path's start would read as an authority
    }
  }
  static const char kHex[] = "0123456789ABCDEF0123456789abcdef";
  for (unsigned char c : path) {
    if (IsUnreserved(c) && in.ConsumeBool()) {
      const int hex_case = in.ConsumeBool() ? 16 : 0;
      spelled += '%';
      spelled += kHex[hex_case + (c >> 4)];
      spelled += kHex[hex_case + (c & 15)];
    } else {
      spelled += static_cast<char>(c);
    }
  }
  if (in.ConsumeBool()) spelled += "?" + in.ConsumeRandomLengthString(30);
  if (webctx::RoutePath(spelled) != path) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    RawTarget(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
  }
  FuzzedDataProvider in(data + 1, size - 1);
  Spellings(in);
  return 0;
}
