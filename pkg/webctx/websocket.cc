#include "pkg/webctx/websocket.h"

#include <boost/beast/websocket.hpp>

#include "pkg/strutil/quote.h"
#include "pkg/webctx/server_impl.h"

namespace webctx {
namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

class BeastWebSocket : public WebSocket {
 public:
  explicit BeastWebSocket(tcp::socket socket) : ws_(std::move(socket)) {}

  errors::Status Accept(const beast::http::request<beast::http::string_body>& req) {
    beast::error_code ec;
    ws_.accept(req, ec);
    if (ec) return errors::Error("websocket handshake: " + ec.message());
    return errors::Ok();
  }
  errors::Status WriteText(std::string_view text) override {
    beast::error_code ec;
    ws_.text(true);
    ws_.write(boost::asio::buffer(text.data(), text.size()), ec);
    if (ec) return errors::Error("websocket write: " + ec.message());
    return errors::Ok();
  }
  errors::Result<std::string> ReadText() override {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return errors::Error("websocket read: " + ec.message());
    return beast::buffers_to_string(buffer.data());
  }
  errors::Status Close(int code, const std::string& reason) override {
    beast::error_code ec;
    websocket::close_reason why;
    why.code = static_cast<std::uint16_t>(code);
    why.reason = reason;
    ws_.close(why, ec);
    if (ec) return errors::Error("websocket close: " + ec.message());
    return errors::Ok();
  }

 private:
  websocket::stream<tcp::socket> ws_;
};

// The host of an origin: "https://Example.com:8080/x" -> "Example.com:8080".
std::string OriginHost(const std::string& origin) {
  auto scheme = origin.find("://");
  if (scheme == std::string::npos) return "";
  std::string rest = origin.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  return rest;
}

}  // namespace

bool SameOriginOrNone(const Request& request) {
  if (!request.HasHeader("Origin")) return true;
  std::string host = OriginHost(request.Header("Origin"));
  return !host.empty() && strutil::EqualFold(host, request.Header("Host"));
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
  auto ws = std::make_unique<BeastWebSocket>(std::move(impl.socket));
  if (auto st = ws->Accept(impl.req); !st.ok()) return st.error();
  return std::unique_ptr<WebSocket>(std::move(ws));
}

}  // namespace webctx
