#include "pkg/webctx/websocket.h"

#include <exception>
#include <optional>
#include <string>

#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/websocket.hpp>

#include "pkg/sdk/url.h"
#include "pkg/strutil/quote.h"
#include "pkg/webctx/server_impl.h"

namespace webctx {
namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// The settings of a connection's stream.
template <class Ws>
void SetUp(Ws& ws, const WebSocketLimits& limits) {
  ws.read_message_max(limits.first_read_limit);
}

errors::Error ReadError(const beast::error_code& ec) {
  return errors::Error("websocket read: " + ec.message());
}

// A connection's operations run on its strand of the server's I/O loop; each
// call starts one there and waits for its end, a bounded time where the
// call is bounded.
//
// Every close frame, the owner's or a stopping server's, is started on the
// strand through `StartClose`, so that one is sent at most and nothing is
// written after it.
class BeastWebSocket : public WebSocket, public Stream {
 public:
  BeastWebSocket(std::shared_ptr<IoLoop> loop, tcp::socket socket, const WebSocketLimits& limits)
      : loop_(std::move(loop)), ws_(std::move(socket)), write_timeout_(limits.write_timeout) {
    SetUp(ws_, limits);
  }

  /// From now on the server's stopping reaches this connection.
  void Register(std::shared_ptr<StreamSet> streams) {
    streams_ = std::move(streams);
    streams_->Add(this);
  }
  void GoAway() override {
    // Called under the set's lock, as is `Remove`: the destructor sees it.
    going_away_ = std::make_shared<Pending>();
    boost::asio::post(ws_.get_executor(), [this, done = going_away_->Handler()]() mutable {
      StartClose(Reason(kGoingAway, "going away"), std::move(done));
    });
  }
  void Drop() override { CloseOnStrand(beast::get_lowest_layer(ws_)); }

  errors::Status Accept(const beast::http::request<beast::http::string_body>& req) {
    // The handshake's answer is a write: a peer that does not take it is
    // dropped at the write deadline.
    auto ec = Run(write_timeout_, [&](auto done) { ws_.async_accept(req, std::move(done)); });
    if (ec) {
      closed_ = true;
      return errors::Error("websocket handshake: " + ec.message());
    }
    return errors::Ok();
  }
  errors::Status WriteText(std::string_view text) override {
    if (closed_) return errors::Error("websocket write: the connection is closed");
    // A peer that stopped reading is dropped, so that what the connection
    // held is freed when its owner lets go of it.
    auto ec = Run(write_timeout_, [&](auto done) {
      if (close_started_) return done(beast::error_code(websocket::error::closed));
      ws_.text(true);
      ws_.async_write(boost::asio::buffer(text.data(), text.size()), std::move(done));
    });
    if (ec == boost::asio::error::timed_out) {
      closed_ = true;
      return errors::Error(kWriteTimedOut);
    }
    if (ec) return errors::Error("websocket write: " + ec.message());
    return errors::Ok();
  }
  ~BeastWebSocket() override {
    if (streams_) streams_->Remove(this);
    // A stopping server's close and the watching read refer to this
    // stream: they must end first. The close is given the time of a close
    // handshake, so that the peer sees the stream end cleanly.
    for (const auto& [pending, wait] :
         {std::pair{going_away_, kCloseWait}, std::pair{watch_, std::chrono::milliseconds(0)}}) {
      if (pending == nullptr) continue;
      if (!pending->WaitUntil(Clock::now() + wait)) CloseOnStrand(beast::get_lowest_layer(ws_));
      pending->Wait();
    }
  }

  void SetReadLimit(std::size_t bytes) override { ws_.read_message_max(bytes); }
  bool PeerGone(std::chrono::milliseconds wait) override {
    if (closed_) return true;
    if (watch_ == nullptr) {
      // One read stays pending from now on; it ends when the peer closes
      // (Beast answers its close frame) or the link breaks.
      watch_ = std::make_shared<Pending>();
      boost::asio::post(ws_.get_executor(),
                        [this, done = watch_->Handler()]() mutable { Watch(std::move(done)); });
    }
    return watch_->WaitUntil(Clock::now() + wait);
  }
  errors::Result<std::string> ReadText() override {
    if (watch_ != nullptr)
      return errors::Error("websocket read: the connection is only written to");
    if (closed_) return errors::Error("websocket read: the connection is closed");
    beast::flat_buffer buffer;
    auto ec = Run(std::nullopt, [&](auto done) { ws_.async_read(buffer, std::move(done)); });
    if (ec) return ReadError(ec);
    return beast::buffers_to_string(buffer.data());
  }
  errors::Result<std::string> ReadTextWithin(std::chrono::milliseconds timeout, int code,
                                             const std::string& reason) override {
    if (watch_ != nullptr)
      return errors::Error("websocket read: the connection is only written to");
    if (closed_) return errors::Error("websocket read: the connection is closed");
    beast::flat_buffer buffer;
    auto read = Start([&](auto done) { ws_.async_read(buffer, std::move(done)); });
    if (read->WaitUntil(Clock::now() + timeout)) {
      if (auto ec = read->error()) return ReadError(ec);
      return beast::buffers_to_string(buffer.data());
    }
    // A close may run while the read is pending; the read then ends with
    // the peer's answer.
    closed_ = true;
    auto why = Reason(code, reason);
    auto close = Start([&](auto done) { StartClose(why, std::move(done)); });
    auto deadline = Clock::now() + kCloseWait;
    if (!read->WaitUntil(deadline) || !close->WaitUntil(deadline)) {
      CloseOnStrand(beast::get_lowest_layer(ws_));
      read->Wait();
      close->Wait();
    }
    return errors::Error(kReadTimedOut);
  }
  errors::Status Close(int code, const std::string& reason) override {
    if (closed_) return errors::Ok();
    closed_ = true;
    // A peer seen gone: its close was answered, or the link is down.
    if (watch_ != nullptr && watch_->WaitUntil(Clock::now())) return errors::Ok();
    auto why = Reason(code, reason);
    auto ec = Run(kCloseWait, [&](auto done) { StartClose(why, std::move(done)); });
    // A peer that never answers: the close frame went out all the same.
    if (ec == boost::asio::error::timed_out) return errors::Ok();
    if (ec) return errors::Error("websocket close: " + ec.message());
    return errors::Ok();
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kCloseWait{5000};
  static constexpr int kGoingAway = 1001;

  // On the strand: sends the close frame, or, when one was started
  // already, ends at once.
  template <class Done>
  void StartClose(const websocket::close_reason& why, Done done) {
    if (close_started_) return done(beast::error_code());
    close_started_ = true;
    ws_.async_close(why, std::move(done));
  }

  // One operation, waited for `limit` at most; past it the connection is
  // dropped and the outcome is `timed_out`.
  template <class Op>
  beast::error_code Run(std::optional<std::chrono::milliseconds> limit, Op op) {
    return RunWithin(beast::get_lowest_layer(ws_), limit, std::move(op));
  }
  // One operation started, for the caller to wait on (and to wait for its
  // end before what it uses goes).
  template <class Op>
  std::shared_ptr<Pending> Start(Op op) {
    auto pending = std::make_shared<Pending>();
    boost::asio::post(
        ws_.get_executor(),
        [op = std::move(op), done = pending->Handler()]() mutable { op(std::move(done)); });
    return pending;
  }

  // Reads on the strand until a read fails, dropping the messages; then
  // hands the failure to `done`.
  template <class Done>
  void Watch(Done done) {
    watch_buffer_.clear();
    ws_.async_read(watch_buffer_,
                   [this, done = std::move(done)](beast::error_code ec, std::size_t) mutable {
                     if (ec) {
                       done(ec);
                       return;
                     }
                     Watch(std::move(done));
                   });
  }

  static websocket::close_reason Reason(int code, const std::string& reason) {
    websocket::close_reason why;
    why.code = static_cast<std::uint16_t>(code);
    why.reason = reason;
    return why;
  }

  std::shared_ptr<IoLoop> loop_;  ///< outlives the stream
  websocket::stream<tcp::socket> ws_;
  std::chrono::milliseconds write_timeout_;
  bool closed_ = false;
  std::shared_ptr<Pending> watch_;   ///< the watching read, once PeerGone was asked
  beast::flat_buffer watch_buffer_;  ///< outlives the read pending on it
  bool close_started_ = false;       ///< on the strand: a close frame is on its way
  std::shared_ptr<StreamSet> streams_;
  std::shared_ptr<Pending> going_away_;  ///< a stopping server's close
};

}  // namespace

bool SameOriginOrNone(const Request& request) {
  if (!request.HasHeader("Origin")) return true;
  auto origin = sdk::Url::Parse(request.Header("Origin"));
  return origin && !origin->host.empty() &&
         strutil::EqualFold(origin->host, request.Header("Host"));
}

errors::Status ReadClientBytes(std::string_view bytes, const WebSocketLimits& limits,
                               std::size_t later_read_limit,
                               const std::function<bool(std::string_view)>& on_message) {
  boost::asio::io_context io;
  websocket::stream<beast::test::stream> ws(io);
  beast::test::stream client(io);
  ws.next_layer().connect(client);
  SetUp(ws, limits);
  beast::http::request<beast::http::string_body> req{beast::http::verb::get, "/ws", 11};
  req.set(beast::http::field::host, "localhost");
  req.set(beast::http::field::upgrade, "websocket");
  req.set(beast::http::field::connection, "Upgrade");
  req.set(beast::http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(beast::http::field::sec_websocket_version, "13");
  ws.next_layer().append(beast::string_view(bytes.data(), bytes.size()));
  ws.next_layer().close_remote();
  // As the connections do it: the handshake and each read as an operation
  // of the I/O loop.
  beast::error_code accept_ec;
  ws.async_accept(req, [&accept_ec](beast::error_code ec) { accept_ec = ec; });
  io.run();
  io.restart();
  if (accept_ec) return errors::Error("websocket handshake: " + accept_ec.message());
  for (bool first = true;; first = false) {
    if (!first && later_read_limit != 0) ws.read_message_max(later_read_limit);
    beast::flat_buffer buffer;
    beast::error_code read_ec;
    ws.async_read(buffer, [&read_ec](beast::error_code ec, std::size_t) { read_ec = ec; });
    io.run();
    io.restart();
    if (read_ec) return ReadError(read_ec);
    if (!on_message(beast::buffers_to_string(buffer.data()))) return errors::Ok();
  }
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
  // The connection's own socket, on its strand: an upgrade costs no
  // descriptor. What cannot be set up fails this connection alone.
  std::unique_ptr<BeastWebSocket> ws;
  std::string failure;
  // On the strand, as every use of an accepted socket.
  OnStrand(impl.socket, [&] {
    try {
      ws = std::make_unique<BeastWebSocket>(impl.loop, std::move(impl.socket), limits_);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  if (ws == nullptr) return errors::Error("websocket: cannot set up the connection: " + failure);
  if (auto st = ws->Accept(impl.req); !st.ok()) return st.error();
  if (impl.streams) ws->Register(impl.streams);
  return std::unique_ptr<WebSocket>(std::move(ws));
}

}  // namespace webctx
