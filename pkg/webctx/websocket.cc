#include "pkg/webctx/websocket.h"

#include <unistd.h>

#include <boost/beast/websocket.hpp>

#include "pkg/sdk/url.h"
#include "pkg/strutil/quote.h"
#include "pkg/webctx/server_impl.h"

namespace webctx {
namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// Each connection runs on an I/O context of its own, so that a bounded read
// or close can run the context for a while on the caller's thread.
class BeastWebSocket : public WebSocket {
 public:
  BeastWebSocket(tcp::socket socket, const WebSocketLimits& limits)
      : ws_(Adopt(io_, socket)), write_timeout_(limits.write_timeout) {
    ws_.read_message_max(limits.first_read_limit);
  }

  errors::Status Accept(const beast::http::request<beast::http::string_body>& req) {
    beast::error_code ec;
    ws_.accept(req, ec);
    if (ec) return errors::Error("websocket handshake: " + ec.message());
    return errors::Ok();
  }
  errors::Status WriteText(std::string_view text) override {
    if (closed_) return errors::Error("websocket write: the connection is closed");
    beast::error_code write_ec;
    bool done = false;
    ws_.text(true);
    ws_.async_write(boost::asio::buffer(text.data(), text.size()),
                    [&](beast::error_code ec, std::size_t) {
                      write_ec = ec;
                      done = true;
                    });
    // A peer that stopped reading is dropped, so that what the connection
    // held is freed when its owner lets go of it.
    if (!Await(done, write_timeout_)) return errors::Error(kWriteTimedOut);
    if (write_ec) return errors::Error("websocket write: " + write_ec.message());
    return errors::Ok();
  }
  void SetReadLimit(std::size_t bytes) override { ws_.read_message_max(bytes); }
  bool PeerGone(std::chrono::milliseconds wait) override {
    if (closed_ || peer_gone_) return true;
    if (!watching_) {
      watching_ = true;
      Watch();
    }
    io_.restart();
    if (wait.count() <= 0) {
      io_.poll();
    } else {
      auto until = std::chrono::steady_clock::now() + wait;
      while (!peer_gone_ && io_.run_one_until(until) > 0) {
      }
    }
    return closed_ || peer_gone_;
  }
  errors::Result<std::string> ReadText() override {
    if (watching_) return errors::Error("websocket read: the connection is only written to");
    if (closed_) return errors::Error("websocket read: the connection is closed");
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return errors::Error("websocket read: " + ec.message());
    return beast::buffers_to_string(buffer.data());
  }
  errors::Result<std::string> ReadTextWithin(std::chrono::milliseconds timeout, int code,
                                             const std::string& reason) override {
    if (watching_) return errors::Error("websocket read: the connection is only written to");
    if (closed_) return errors::Error("websocket read: the connection is closed");
    beast::flat_buffer buffer;
    beast::error_code read_ec;
    bool read_done = false;
    ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) {
      read_ec = ec;
      read_done = true;
    });
    io_.restart();
    io_.run_for(timeout);
    if (read_done) {
      if (read_ec) return errors::Error("websocket read: " + read_ec.message());
      return beast::buffers_to_string(buffer.data());
    }
    // A close may run while the read is pending; the read then ends with
    // the peer's answer.
    closed_ = true;
    bool close_done = false;
    ws_.async_close(Reason(code, reason), [&](beast::error_code) { close_done = true; });
    io_.run_for(kCloseWait);
    if (!read_done || !close_done) Drop();
    return errors::Error(kReadTimedOut);
  }
  errors::Status Close(int code, const std::string& reason) override {
    if (closed_) return errors::Ok();
    closed_ = true;
    if (peer_gone_) return errors::Ok();  // its close was answered, or the link is gone
    beast::error_code close_ec;
    bool done = false;
    ws_.async_close(Reason(code, reason), [&](beast::error_code ec) {
      close_ec = ec;
      done = true;
    });
    // A peer that never answers: the close frame went out all the same.
    if (!Await(done, kCloseWait)) return errors::Ok();
    if (close_ec) return errors::Error("websocket close: " + close_ec.message());
    return errors::Ok();
  }

 private:
  static constexpr std::chrono::seconds kCloseWait{5};

  // Runs the pending operation for `limit` at most; when it has not ended
  // by then, the connection is dropped and false returned. A watching read
  // may stay pending: the wait ends with the operation, not with the work.
  bool Await(const bool& done, std::chrono::milliseconds limit) {
    io_.restart();
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done && io_.run_one_until(until) > 0) {
    }
    bool ended = done;  // dropping ends the operation too
    if (!ended) Drop();
    return ended;
  }

  // Keeps one read pending to see the peer go; its messages are dropped.
  void Watch() {
    watch_buffer_.clear();
    ws_.async_read(watch_buffer_, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        peer_gone_ = true;
        return;
      }
      Watch();
    });
  }

  // Closes the socket and lets the operations still pending end.
  void Drop() {
    closed_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
    io_.restart();
    io_.run();
  }

  // The connection moved onto `io` (a duplicate of its descriptor; the
  // original is closed).
  static tcp::socket Adopt(boost::asio::io_context& io, tcp::socket& socket) {
    tcp::socket own(io);
    beast::error_code ec;
    int fd = ::dup(socket.native_handle());
    if (fd >= 0) own.assign(socket.local_endpoint(ec).protocol(), fd, ec);
    socket.close(ec);
    return own;
  }
  static websocket::close_reason Reason(int code, const std::string& reason) {
    websocket::close_reason why;
    why.code = static_cast<std::uint16_t>(code);
    why.reason = reason;
    return why;
  }

  boost::asio::io_context io_;
  beast::flat_buffer watch_buffer_;  // outlives the read pending on it
  websocket::stream<tcp::socket> ws_;
  std::chrono::milliseconds write_timeout_;
  bool closed_ = false;
  bool watching_ = false;
  bool peer_gone_ = false;
};

}  // namespace

bool SameOriginOrNone(const Request& request) {
  if (!request.HasHeader("Origin")) return true;
  auto origin = sdk::Url::Parse(request.Header("Origin"));
  return origin && !origin->host.empty() &&
         strutil::EqualFold(origin->host, request.Header("Host"));
}

errors::Result<std::unique_ptr<WebSocket>> Upgrader::Upgrade(Context& ctx) const {
  auto* live = dynamic_cast<ServerContext*>(&ctx);
  if (live == nullptr) return errors::Error("websocket: the context has no connection to upgrade");
  auto& impl = live->impl();
  std::lock_guard lock(impl.mu);
  if (impl.answered) return errors::Error("websocket: the request was already answered");
  if (!websocket::is_upgrade(impl.req)) {
    (void)impl.WriteLocked(400, "text/plain", "Bad Request");
    return errors::Error("websocket: the client did not ask for a websocket upgrade");
  }
  if (check_origin_ && !check_origin_(ctx.request())) {
    (void)impl.WriteLocked(403, "text/plain", "Forbidden");
    return errors::Error("websocket: request origin not allowed");
  }
  impl.answered = true;
  auto ws = std::make_unique<BeastWebSocket>(std::move(impl.socket), limits_);
  if (auto st = ws->Accept(impl.req); !st.ok()) return st.error();
  return std::unique_ptr<WebSocket>(std::move(ws));
}

}  // namespace webctx
