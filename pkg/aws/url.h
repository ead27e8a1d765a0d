// The parts of an absolute http(s) URL that signing and endpoints need.
#pragma once

#include <string>

namespace aws {

struct UrlParts {
  std::string scheme;  ///< "https"
  std::string host;    ///< "sts.amazonaws.com"
  std::string port;    ///< "" when not given
  std::string path;    ///< "/" when empty, as escaped in the URL
  std::string query;   ///< after "?", "" when none
  /// host, with ":port" unless the port is the scheme's default.
  std::string HostHeader() const;
};

UrlParts ParseUrl(const std::string& url);

}  // namespace aws
