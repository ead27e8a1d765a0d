// The parts of an absolute http(s) URL that signing and endpoints need, read
// with the one URL parser (sdk::Url). The signer signs the path as the URL
// writes it, so the path is the given escaping, never one the parser would
// choose: "%2f" and "%7E" stay as they are.
#pragma once

#include <string>

namespace aws {

struct UrlParts {
  std::string scheme;  ///< "https", in lower case
  std::string host;    ///< "sts.amazonaws.com"; an IPv6 literal keeps its brackets
  std::string port;    ///< "" when not given
  std::string path;    ///< "/" when empty, as escaped in the URL
  std::string query;   ///< after "?" and before "#", "" when none
  /// host, with ":port" unless the port is the scheme's default.
  std::string HostHeader() const;
};

/// The parts of `url`; a text the parser refuses (control characters, a bad
/// "%" escape, a port that is not a number) gives empty parts with path "/".
UrlParts ParseUrl(const std::string& url);

}  // namespace aws
