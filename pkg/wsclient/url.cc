#include "pkg/wsclient/url.h"

#include <algorithm>
#include <cctype>

namespace wsclient {

errors::Result<Url> ParseUrl(std::string_view text) {
  auto bad = [&](const char* why) {
    return errors::Error("malformed ws or wss URL " + std::string(text) + ": " + why);
  };
  std::size_t colon = text.find("://");
  if (colon == std::string_view::npos) return bad("no scheme");
  std::string scheme(text.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  Url url;
  if (scheme == "wss") {
    url.secure = true;
  } else if (scheme != "ws") {
    return bad("scheme must be ws or wss");
  }
  std::string_view rest = text.substr(colon + 3);
  std::size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  std::string_view tail = slash == std::string_view::npos ? "" : rest.substr(slash);
  if (std::size_t frag = tail.find('#'); frag != std::string_view::npos)
    tail = tail.substr(0, frag);
  if (authority.find('@') != std::string_view::npos) return bad("user information is not allowed");
  if (authority.empty()) return bad("no host");

  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad("unclosed IPv6 literal");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad("junk after IPv6 literal");
      port = after.substr(1);
    }
  } else if (std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return bad("no host");
  if (authority.find(':') != std::string_view::npos && port.empty() && authority.front() != '[') {
    return bad("empty port");
  }
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return bad("port must be a number");
  }
  url.host = std::string(host);
  url.port = port.empty() ? (url.secure ? "443" : "80") : std::string(port);
  url.host_header = std::string(authority);
  url.target = tail.empty() || tail.front() == '?' ? "/" + std::string(tail) : std::string(tail);
  return url;
}

}  // namespace wsclient
