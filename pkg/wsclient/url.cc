/*
 * Splits an address with the sdk's URL parser, then applies the WebSocket rules in turn and
 * reports the first one broken.
 */
#include "pkg/wsclient/url.h"

#include "pkg/sdk/url.h"

namespace wsclient {

errors::Result<Url> ParseUrl(std::string_view text) {
  auto bad = [&](const std::string& why) {
    return errors::Error("malformed ws or wss URL " + std::string(text) + ": " + why);
  };
  auto parsed = sdk::Url::Parse(text);
  if (!parsed) return bad(parsed.error().Message());
  Url url;
  if (parsed->scheme.empty()) return bad("no scheme");
  if (parsed->scheme == "wss") {
    url.secure = true;
  } else if (parsed->scheme != "ws") {
    return bad("scheme must be ws or wss");
  }
  if (parsed->has_user) return bad("user information is not allowed");
  url.host = parsed->Hostname();
  if (url.host.empty()) return bad("no host");
  std::string port = parsed->Port();
  // Port() is empty for "h" and "h:" alike; only the trailing colon tells a forgotten port from an
  // omitted one, which gets the scheme's default below.
  if (port.empty() && parsed->host.back() == ':') return bad("empty port");
  url.port = port.empty() ? (url.secure ? "443" : "80") : port;
  url.host_header = parsed->host;
  url.target = parsed->RequestURI();
  return url;
}

}  // namespace wsclient
