#include "pkg/aws/url.h"

namespace aws {

UrlParts ParseUrl(const std::string& url) {
  UrlParts p;
  std::string rest = url;
  auto scheme_end = rest.find("://");
  if (scheme_end != std::string::npos) {
    p.scheme = rest.substr(0, scheme_end);
    rest = rest.substr(scheme_end + 3);
  }
  auto path_start = rest.find_first_of("/?");
  std::string authority = rest.substr(0, path_start);
  rest = path_start == std::string::npos ? "" : rest.substr(path_start);
  auto colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    p.host = authority.substr(0, colon);
    p.port = authority.substr(colon + 1);
  } else {
    p.host = authority;
  }
  auto q = rest.find('?');
  p.path = rest.substr(0, q);
  if (q != std::string::npos) p.query = rest.substr(q + 1);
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
