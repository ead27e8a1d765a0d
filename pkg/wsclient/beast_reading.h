// What a client connection and the reading of a server's bytes share: the
// transport that tells the teardown, the read loop and the handshake's
// error (internal to the package).
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/errors/error.h"

namespace wsclient::beast_reading {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// A transport that says when the WebSocket layer starts tearing the connection
// down: that is as soon as the closing handshake is complete on our side (the
// peer's close frame has arrived), before the peer drops the connection, which
// a peer that answers the close but keeps its socket open never does.
template <class Base>
class TeardownNotice : public Base {
 public:
  using Base::Base;
  std::function<void()> on_teardown;
};

template <class Base, class Handler>
void async_teardown(beast::role_type role, TeardownNotice<Base>& stream, Handler&& handler) {
  if (stream.on_teardown) stream.on_teardown();
  using beast::websocket::async_teardown;
  async_teardown(role, static_cast<Base&>(stream), std::forward<Handler>(handler));
}

// The error of a failed upgrade.
inline errors::Error HandshakeError(const beast::error_code& ec) {
  if (ec == websocket::error::upgrade_declined) return errors::Error("websocket: bad handshake");
  return errors::Error("websocket: " + ec.message());
}

// Reads data frames one after another, handing each to `on_frame`, until it
// answers false or a read fails (the peer's close frame too); then `on_end`.
template <class Ws>
void ReadFrames(Ws& ws, beast::flat_buffer& buffer,
                const std::function<bool(std::string_view)>& on_frame,
                std::function<void()> on_end) {
  ws.async_read(buffer, [&ws, &buffer, &on_frame, on_end = std::move(on_end)](beast::error_code ec,
                                                                              std::size_t) mutable {
    if (ec) return on_end();
    std::string frame = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    if (!on_frame(frame)) return on_end();
    ReadFrames(ws, buffer, on_frame, std::move(on_end));
  });
}

}  // namespace wsclient::beast_reading
