#include "pkg/aws/url.h"

#include "pkg/sdk/url.h"

namespace aws {

UrlParts ParseUrl(const std::string& url) {
  UrlParts p;
  auto u = sdk::Url::Parse(url);
  if (u) {
    p.scheme = u->scheme;
    p.port = u->Port();
    p.host = u->host;
    // Without the port, and without the ":" of an empty one.
    if (!p.port.empty() || (!p.host.empty() && p.host.back() == ':')) {
      p.host.resize(p.host.size() - p.port.size() - 1);
    }
    // raw_path is set exactly when the given escaping is not the parser's own.
    p.path = u->raw_path.empty() ? u->EscapedPath() : u->raw_path;
    p.query = u->raw_query;
  }
  if (p.path.empty()) p.path.push_back('/');  // not = "/": GCC 12 warns falsely (-Wrestrict)
  return p;
}

std::string UrlParts::HostHeader() const {
  if (port.empty() || (scheme == "https" && port == "443") || (scheme == "http" && port == "80")) {
    return host;
  }
  return host + ":" + port;
}

}  // namespace aws
