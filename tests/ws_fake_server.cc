/*
 * Plays a scripted WebSocket server on connections that an HTTP fake server hands over with their
 * upgrade request. Serve wraps the TLS or plain stream and calls Run, which completes the
 * handshake, sends the scripted frames and raw bytes, then acts as options_.after says. Record and
 * Ended store what the client did under mu_ and wake the waiting tests through cv_. One script
 * serves all connections of a WsFakeServer, so its results add up across them.
 */
#include "tests/ws_fake_server.h"

#include <poll.h>

#include <cerrno>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace testfixtures {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

std::vector<std::string> WsScript::Received() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::vector<std::string> WsScript::Targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

std::optional<int> WsScript::CloseCode() const {
  std::lock_guard lock(mu_);
  return close_code_;
}

bool WsScript::WaitForReceived(std::size_t n, std::chrono::seconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return received_.size() >= n; });
}

bool WsScript::WaitForDisconnect(std::chrono::seconds limit) const {
  std::unique_lock lock(mu_);
  // The count is not reset, so after a first disconnect later calls return at once.
  return cv_.wait_for(lock, limit, [&] { return disconnects_ > 0; });
}

void WsScript::Record(std::string frame) {
  std::lock_guard lock(mu_);
  received_.push_back(std::move(frame));
  cv_.notify_all();
}

void WsScript::Ended(std::optional<int> close_code) {
  std::lock_guard lock(mu_);
  // A connection that ended without a code leaves an earlier connection's code in place.
  if (close_code) close_code_ = close_code;
  ++disconnects_;
  cv_.notify_all();
}

namespace {

// Reads the client's frames off the raw stream (records text frames through
// `on_text`) until its close frame, which is answered with the same status.
// Returns that status, or nothing when the connection went first.
template <class Stream, class OnText>
std::optional<int> AnswerClose(Stream& stream, OnText on_text) {
  beast::error_code ec;
  auto read = [&](std::size_t n) {
    std::string bytes(n, '\0');
    if (n != 0) net::read(stream, net::buffer(bytes), ec);
    return bytes;
  };
  while (true) {
    std::string head = read(2);
    if (ec) return std::nullopt;
    // The first byte's low four bits are the opcode; the second holds the mask bit and a 7-bit
    // length.
    int opcode = head[0] & 0x0f;
    bool masked = (head[1] & 0x80) != 0;
    std::size_t length = head[1] & 0x7f;
    // 126 means the length follows in two bytes, 127 in eight, highest first: 0x01 0x00 gives 256.
    // The cast below keeps bytes from 0x80 up from being sign-extended.
    if (length >= 126) {
      std::string ext = read(length == 126 ? 2 : 8);
      length = 0;
      for (char c : ext) length = (length << 8) | static_cast<unsigned char>(c);
    }
    std::string mask = masked ? read(4) : std::string();
    std::string payload = read(length);
    if (ec) return std::nullopt;
    // XOR with the four mask bytes in turn undoes the client's masking.
    for (std::size_t i = 0; masked && i < payload.size(); ++i) payload[i] ^= mask[i % 4];
    if (opcode == 0x1) on_text(std::move(payload));
    // Frames other than text and close, such as pings, are read past without an answer.
    if (opcode != 0x8) continue;
    // A close payload starts with its status, high byte first: 0x03 0xE8 is 1000. 1005 is the
    // protocol's number for a close that carried none.
    int code = payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8) |
                                         static_cast<unsigned char>(payload[1])
                                   : 1005;
    std::string answer{'\x88', '\x02', static_cast<char>(code >> 8),
                       static_cast<char>(code & 0xff)};
    net::write(stream, net::buffer(answer), ec);
    return code;
  }
}

// Returns once the client has dropped the connection, without taking a byte
// off the socket.
template <class Ws>
void WaitForClientToGo(Ws& ws) {
  // POLLIN is left out, as unread data would end the wait at once. poll reports errors and
  // hang-ups without being asked.
  pollfd p{beast::get_lowest_layer(ws).native_handle(), POLLRDHUP, 0};
  while (true) {
    int n = ::poll(&p, 1, 100);
    if ((n < 0 && errno != EINTR) || n > 0) return;
  }
}

// Reads raw bytes without looking at them, and keeps the connection open
// until the client drops it (a TLS close_notify ends the reading, not the
// connection).
template <class Ws>
void DrainUntilClientGoes(Ws& ws) {
  char sink[4096];
  beast::error_code ec;
  while (!ec) ws.next_layer().read_some(net::buffer(sink), ec);
  WaitForClientToGo(ws);
}

}  // namespace

template <class Ws>
void WsScript::Run(Ws& ws, const RecordedRequest& request) {
  // The upgrade request has already been taken off the socket, so it is rebuilt from its recorded
  // parts for ws.accept. insert keeps repeated headers, where set would replace them.
  http::request<http::empty_body> upgrade;
  upgrade.method_string(request.method);
  upgrade.target(request.target);
  upgrade.version(11);
  for (const auto& [name, value] : request.headers) upgrade.insert(name, value);
  {
    std::lock_guard lock(mu_);
    // Recorded before the handshake, so the target is listed even when accept throws.
    targets_.push_back(request.target);
  }
  ws.accept(upgrade);
  for (const auto& frame : options_.frames) {
    ws.text(true);
    ws.write(net::buffer(frame));
  }
  // next_layer() lies below the WebSocket framing: the bytes go out as they stand, though still
  // encrypted on a TLS connection.
  if (!options_.raw.empty()) net::write(ws.next_layer(), net::buffer(options_.raw));
  switch (options_.after) {
    case AfterFrames::kStall:
      WaitForClientToGo(ws);
      Ended(std::nullopt);
      return;
    case AfterFrames::kIgnore:
      // Nothing (a close frame least of all) is answered.
      DrainUntilClientGoes(ws);
      Ended(std::nullopt);
      return;
    case AfterFrames::kAnswerAndHold: {
      // Frames are parsed by hand here because ws.read would answer the close and then shut the
      // connection down itself. The code is published only once the client has gone.
      std::optional<int> code =
          AnswerClose(ws.next_layer(), [this](std::string frame) { Record(std::move(frame)); });
      DrainUntilClientGoes(ws);
      Ended(code);
      return;
    }
    case AfterFrames::kClose: {
      beast::error_code ec;
      // With ec a failed close does not throw; the disconnect is counted either way.
      ws.close(websocket::close_code::normal, ec);
      Ended(std::nullopt);
      return;
    }
    case AfterFrames::kRead:
      break;
  }
  while (true) {
    // A new buffer for each message, since read appends to what the buffer holds.
    beast::flat_buffer frame;
    beast::error_code ec;
    ws.read(frame, ec);
    if (ec) {
      // error::closed means the client's close frame arrived, so reason() has its code; other
      // errors carry none.
      Ended(ec == websocket::error::closed ? std::optional<int>(ws.reason().code) : std::nullopt);
      return;
    }
    Record(beast::buffers_to_string(frame.data()));
  }
}

void WsScript::Serve(ServerConnection& conn, const RecordedRequest& request) {
  // Run calls Ended just before each of its returns, while a failed accept or write throws before
  // that, so a session is counted once.
  try {
    if (conn.tls) {
      // The WebSocket stream only refers to the connection's stream, so conn must outlive ws.
      websocket::stream<net::ssl::stream<tcp::socket&>&> ws(*conn.tls);
      Run(ws, request);
    } else {
      websocket::stream<tcp::socket&> ws(*conn.tcp);
      Run(ws, request);
    }
  } catch (const std::exception&) {
    // A client that goes away mid-handshake or mid-frame ends its session.
    Ended(std::nullopt);
  }
}

CannedResponse WsTakeover(std::shared_ptr<WsScript> script) {
  CannedResponse r;
  // The lambda shares ownership of the script, which keeps it alive for as long as the takeover
  // can run.
  r.takeover = [script](ServerConnection& conn, const RecordedRequest& request) {
    script->Serve(conn, request);
  };
  return r;
}

// Members are initialised in declaration order and server_ reads script_, so script_ must be
// declared first.
WsFakeServer::WsFakeServer(Options options)
    : script_(std::make_shared<WsScript>(std::move(options))),
      server_(script_->options().tls ? FakeServer::Scheme::kHttps : FakeServer::Scheme::kHttp) {
  server_.SetHandler([script = script_](const RecordedRequest&) { return WsTakeover(script); });
}

std::string WsFakeServer::Url(const std::string& path) const {
  return std::string(script_->options().tls ? "wss" : "ws") + "://" + server_.HostPort() + path;
}

}  // namespace testfixtures
