#include "tests/ws_fake_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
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
  return cv_.wait_for(lock, limit, [&] { return disconnects_ > 0; });
}

void WsScript::Record(std::string frame) {
  std::lock_guard lock(mu_);
  received_.push_back(std::move(frame));
  cv_.notify_all();
}

void WsScript::Ended(std::optional<int> close_code) {
  std::lock_guard lock(mu_);
  if (close_code) close_code_ = close_code;
  ++disconnects_;
  cv_.notify_all();
}

template <class Ws>
void WsScript::Run(Ws& ws, const RecordedRequest& request) {
  http::request<http::empty_body> upgrade;
  upgrade.method_string(request.method);
  upgrade.target(request.target);
  upgrade.version(11);
  for (const auto& [name, value] : request.headers) upgrade.insert(name, value);
  {
    std::lock_guard lock(mu_);
    targets_.push_back(request.target);
  }
  ws.accept(upgrade);
  for (const auto& frame : options_.frames) {
    ws.text(true);
    ws.write(net::buffer(frame));
  }
  switch (options_.after) {
    case AfterFrames::kIgnore: {
      // Read raw bytes without looking at them until the connection goes,
      // so that nothing (a close frame least of all) is answered.
      char sink[4096];
      beast::error_code ec;
      while (!ec) ws.next_layer().read_some(net::buffer(sink), ec);
      Ended(std::nullopt);
      return;
    }
    case AfterFrames::kClose: {
      beast::error_code ec;
      ws.close(websocket::close_code::normal, ec);
      Ended(std::nullopt);
      return;
    }
    case AfterFrames::kRead:
      break;
  }
  while (true) {
    beast::flat_buffer frame;
    beast::error_code ec;
    ws.read(frame, ec);
    if (ec) {
      Ended(ec == websocket::error::closed ? std::optional<int>(ws.reason().code) : std::nullopt);
      return;
    }
    Record(beast::buffers_to_string(frame.data()));
  }
}

void WsScript::Serve(ServerConnection& conn, const RecordedRequest& request) {
  try {
    if (conn.tls) {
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
  r.takeover = [script](ServerConnection& conn, const RecordedRequest& request) {
    script->Serve(conn, request);
  };
  return r;
}

WsFakeServer::WsFakeServer(Options options)
    : script_(std::make_shared<WsScript>(std::move(options))),
      server_(script_->options().tls ? FakeServer::Scheme::kHttps : FakeServer::Scheme::kHttp) {
  server_.SetHandler([script = script_](const RecordedRequest&) { return WsTakeover(script); });
}

std::string WsFakeServer::Url(const std::string& path) const {
  return std::string(script_->options().tls ? "wss" : "ws") + "://" + server_.HostPort() + path;
}

}  // namespace testfixtures
