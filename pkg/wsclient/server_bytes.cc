// Reading a server's bytes as a client connection does, over Beast's
// in-memory stream: apart from connection.cc, so that the program, which
// dials, does not carry it.
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include "pkg/wsclient/beast_reading.h"
#include "pkg/wsclient/connection.h"

namespace wsclient {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using beast_reading::HandshakeError;
using beast_reading::ReadFrames;
using beast_reading::TeardownNotice;

errors::Status ReadServerBytes(std::string_view bytes, bool raw_upgrade,
                               const std::function<bool(std::string_view)>& on_frame) {
  net::io_context ioc;
  websocket::stream<TeardownNotice<beast::test::stream>> ws(ioc);
  beast::test::stream server(ioc);
  ws.next_layer().connect(server);
  // The bytes come after the upgrade's answer, then the server is gone.
  auto send = [&ws, bytes] {
    ws.next_layer().append(beast::string_view(bytes.data(), bytes.size()));
    ws.next_layer().close_remote();
  };
  websocket::stream<beast::test::stream&> server_ws(server);
  if (raw_upgrade) {
    send();
  } else {
    server_ws.async_accept([&send](beast::error_code) { send(); });
  }
  errors::Status result = errors::Ok();
  beast::flat_buffer buffer;
  ws.async_handshake("localhost", "/", [&](beast::error_code ec) {
    if (ec) {
      result = HandshakeError(ec);
      return;
    }
    ReadFrames(ws, buffer, on_frame, [] {});
  });
  ioc.run();
  return result;
}

}  // namespace wsclient
