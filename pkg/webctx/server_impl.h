// The Beast side of a live request, shared by the server and the upgrader.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <mutex>

#include "pkg/webctx/server.h"

namespace webctx {

// Each connection has an I/O context of its own, so that its request can be
// read within a deadline on its own thread.
struct ServerContext::Impl {
  /// Answers once (the caller holds `mu`).
  errors::Status WriteLocked(int status, const std::string& content_type, const std::string& body);

  std::mutex mu;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket{io};
  boost::beast::flat_buffer buffer;
  boost::beast::http::request<boost::beast::http::string_body> req;
  bool answered = false;  ///< answered, or taken over by a WebSocket
};

}  // namespace webctx
