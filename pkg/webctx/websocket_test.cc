// A server WebSocket that is only written to and asked whether its peer is
// gone, against a Beast client on loopback.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "pkg/webctx/server.h"
#include "pkg/webctx/websocket.h"
#include "tests/ws_frame.h"

namespace webctx {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// What the writing side saw.
struct Watched {
  std::string error;
  bool gone_at_first = true;
  Clock::duration writes{};  // two writes, with the watching read pending
  bool gone = false;
  Clock::duration waited{};
  bool read_refused = false;
  Clock::duration close{};
};

// The peer goes (with a close frame, or by dropping the link) and the
// writer sees it at once; a peer that stays is not taken for gone. The
// read kept pending neither delays writes nor the closing handshake, and
// the peer's messages are dropped.
TEST(WebSocket, AWriterSeesItsPeerGo) {
  enum class Peer { kClosesWithAFrame, kDropsTheLink, kStays };
  for (Peer peer : {Peer::kClosesWithAFrame, Peer::kDropsTheLink, Peer::kStays}) {
    SCOPED_TRACE(static_cast<int>(peer));
    const auto wait =
        peer == Peer::kStays ? std::chrono::milliseconds(300) : std::chrono::seconds(5);
    std::promise<Watched> result;
    HttpServer server([&](std::shared_ptr<ServerContext> c) {
      Watched w;
      auto ws = Upgrader(SameOriginOrNone).Upgrade(*c);
      if (!ws) {
        w.error = ws.error().Message();
        return result.set_value(w);
      }
      w.gone_at_first = (*ws)->PeerGone(std::chrono::milliseconds(0));
      auto start = Clock::now();
      auto one = (*ws)->WriteText("one");
      auto two = (*ws)->WriteText("two");
      w.writes = Clock::now() - start;
      if (!one || !two) w.error = "a write failed";
      start = Clock::now();
      w.gone = (*ws)->PeerGone(wait);
      w.waited = Clock::now() - start;
      w.read_refused = !(*ws)->ReadText().ok();
      start = Clock::now();
      (void)(*ws)->Close(1000, "bye");
      w.close = Clock::now() - start;
      result.set_value(w);
    });
    ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());

    asio::io_context io;
    websocket::stream<tcp::socket> client(io);
    asio::connect(client.next_layer(),
                  tcp::resolver(io).resolve("127.0.0.1", std::to_string(server.Port())));
    client.handshake("127.0.0.1:" + std::to_string(server.Port()), "/ws");
    client.write(asio::buffer(std::string("dropped by the server")));
    std::vector<std::string> frames;
    for (int i = 0; i < 2; ++i) {
      beast::flat_buffer buf;
      client.read(buf);
      frames.push_back(beast::buffers_to_string(buf.data()));
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"one", "two"}));
    beast::error_code ec;
    int close_code = -1;
    switch (peer) {
      case Peer::kClosesWithAFrame:
        client.close(websocket::close_code::normal, ec);  // answered while the server waits
        EXPECT_FALSE(ec) << ec.message();
        break;
      case Peer::kDropsTheLink:
        client.next_layer().close(ec);
        break;
      case Peer::kStays:
        for (;;) {
          beast::flat_buffer buf;
          client.read(buf, ec);
          if (ec) break;
        }
        if (ec == websocket::error::closed) close_code = client.reason().code;
        break;
    }
    auto outcome = result.get_future();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Watched w = outcome.get();
    EXPECT_EQ(w.error, "");
    EXPECT_FALSE(w.gone_at_first);
    EXPECT_LT(w.writes, std::chrono::seconds(1));
    EXPECT_EQ(w.gone, peer != Peer::kStays);
    if (peer == Peer::kStays) {
      EXPECT_GE(w.waited, wait);
      EXPECT_EQ(close_code, 1000);
    } else {
      EXPECT_LT(w.waited, std::chrono::seconds(1));
    }
    EXPECT_TRUE(w.read_refused);
    EXPECT_LT(w.close, std::chrono::seconds(1));
  }
}

std::string ClientFrame(bool fin, int opcode, const std::string& payload) {
  static const uint8_t kMask[4] = {0x11, 0x22, 0x33, 0x44};
  return testfixtures::WsFrame(fin, opcode, payload, kMask);
}

// What a connection reads from a caller's bytes: messages in fragments with
// control frames between them, each within the read limit of its turn (the
// first one's, then the later one's), up to the first larger one.
TEST(WebSocket, ReadsClientBytesWithinTheReadLimits) {
  const std::string too_big =
      "websocket read: The WebSocket message exceeded the locally configured limit";
  const std::string a(100, 'a'), b(200, 'b');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> read;
    std::string error;
  } cases[] = {
      {"fragments and a ping, then the close",
       ClientFrame(false, 2, "to") + ClientFrame(true, 9, "p") + ClientFrame(true, 0, "ken") +
           ClientFrame(true, 2, b) + ClientFrame(true, 8, "\x03\xe8"),
       {"token", b},
       "websocket read: The WebSocket stream was gracefully closed at both endpoints"},
      {"first message at its limit", ClientFrame(true, 2, a), {a}, "websocket read: End of file"},
      {"first message over its limit", ClientFrame(true, 2, a + "a"), {}, too_big},
      {"later message at its limit",
       ClientFrame(true, 2, a) + ClientFrame(true, 2, b),
       {a, b},
       "websocket read: End of file"},
      {"later message over its limit",
       ClientFrame(true, 2, a) + ClientFrame(true, 2, b + "b"),
       {a},
       too_big},
      {"an unmasked frame",
       testfixtures::WsFrame(true, 2, "x"),
       {},
       "websocket read: The WebSocket frame was unmasked"},
  };
  for (const auto& c : cases) {
    WebSocketLimits limits;
    limits.first_read_limit = a.size();
    std::vector<std::string> read;
    errors::Status st = ReadClientBytes(c.bytes, limits, b.size(), [&](std::string_view m) {
      read.emplace_back(m);
      return true;
    });
    EXPECT_EQ(read, c.read) << c.name;
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().Message(), c.error) << c.name;
  }
}

// The status line of the answer to a WebSocket upgrade request with the
// given "Host" and "Origin" header fields.
std::string UpgradeStatus(int port, const std::string& host, const std::string& origin) {
  asio::io_context io;
  tcp::socket socket(io);
  asio::connect(socket, tcp::resolver(io).resolve("127.0.0.1", std::to_string(port)));
  std::string req = "GET /ws HTTP/1.1\r\nHost: " + host +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                    "Origin: " +
                    origin + "\r\n\r\n";
  asio::write(socket, asio::buffer(req));
  asio::streambuf answer;
  beast::error_code ec;
  asio::read_until(socket, answer, "\r\n", ec);
  std::string text(asio::buffers_begin(answer.data()), asio::buffers_end(answer.data()));
  return text.substr(0, text.find("\r\n"));
}

// The origin check compares host names without regard to case; another
// host, or another port, is refused with 403.
TEST(WebSocket, TheOriginCheckComparesHostsWithoutRegardToCase) {
  HttpServer server([](std::shared_ptr<ServerContext> c) {
    auto ws = Upgrader(SameOriginOrNone).Upgrade(*c);
    if (ws) (void)(*ws)->Close(1000, "bye");
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  const std::string port = std::to_string(server.Port());
  const std::string other_port = std::to_string(server.Port() == 1 ? 2 : server.Port() - 1);
  struct Case {
    std::string host, origin, status;
  } cases[] = {
      {"LOCALHOST:" + port, "http://localhost:" + port, "HTTP/1.1 101 Switching Protocols"},
      {"localhost:" + port, "https://LocalHost:" + port, "HTTP/1.1 101 Switching Protocols"},
      {"localhost:" + port, "http://localhost.evil.example:" + port, "HTTP/1.1 403 Forbidden"},
      {"localhost:" + port, "http://localhost:" + other_port, "HTTP/1.1 403 Forbidden"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpgradeStatus(server.Port(), c.host, c.origin), c.status)
        << c.host << " " << c.origin;
  }
}

}  // namespace
}  // namespace webctx
