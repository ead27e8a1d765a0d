// The parts of a WebSocket address ("ws://host:port/path", "wss://...").
#pragma once

#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace wsclient {

struct Url {
  bool secure = false;      // wss
  std::string host;         // without brackets for IPv6 literals
  std::string port;         // explicit or the scheme's default
  std::string host_header;  // host as the URL gives it, with its port when given
  std::string target;       // path and query, "/" at least
};

/// Splits a ws:// or wss:// address; other schemes and malformed text fail.
errors::Result<Url> ParseUrl(std::string_view text);

}  // namespace wsclient
