// A small HTTP/1.1 server (Boost.Beast) that hands each request to a
// handler as a live `ServerContext`.
//
// It listens on an address and port (port 0 picks a free one), serves each
// connection on its own thread and reads one request per connection: first
// its head, which an optional `HeadCheck` judges (the caller's token, say)
// before any of the body is read, then the body, up to its route's limit.
// The handler answers with `Respond`, or takes the connection over with a
// WebSocket upgrade (websocket.h); a request left unanswered gets "404 Not
// Found". A handler that throws ends its connection, not the server.
//
// Routes are matched on `RoutePath` of the request target, by the body
// limits and by whatever else keys on a route (`RouteMatches`), so that
// every spelling of a target that reaches a route meets that route's rules.
//
// Bounds (`ServerLimits`): a request head must arrive within 10 s and the
// whole request within 30 s, and an answer must be taken by the client
// within 30 s, or the connection is closed; a body may be 64 KiB unless its
// route allows more (413 otherwise, before any of it is read); at most
// 1,024 connections are served at once (at most half the process's
// open-file limit), further ones waiting in the listen queue until one
// ends, and one peer (an IPv4 address, an IPv6 /64) holds 64 of them at
// most (its further ones are answered 429 and closed at once). Connections
// whose request has not arrived whole (its head or its body still to come)
// hold half the slots at most, so that silent peers on many addresses cannot
// take the room of requests that arrive whole. When they hold their share
// and another connection comes, one of them is closed (never one whose head
// is being judged): of the peers holding the most (or half as many), the
// oldest from which nothing has come for a second. Until one of theirs has
// gone quiet so, the server waits while any of theirs is in its first
// second; only when all have had it and all are still sending is the oldest
// closed. So a client whose request arrives slowly but steadily outlasts
// peers that have gone quiet, however many addresses they hold. The sockets
// share a few I/O threads, so a connection costs one descriptor, and before
// its head is judged a few KiB of memory. When no descriptor is to be had,
// the server tries accepting again every 100 ms or when a connection ends.
// A connection's thread and memory are released as soon as it ends.
//
// `Start` and `Stop` may be called from any thread, any number of times.
// `Stop` (or the destructor) closes the listener, closes the connections
// still sending their head, cancels the contexts of the requests being
// served and sends every open WebSocket a "going away" close (1001); it
// waits 5 s at most for them to end, then cuts off what is left and
// returns. A stopped server stays stopped: a later `Start`, or one that
// loses a race with `Stop`, fails; a `Stop` during another returns when
// that one has.
//
//   webctx::HttpServer server([](std::shared_ptr<webctx::ServerContext> c) {
//     c->Respond(200, "text/plain", "hi");
//   });
//   ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());  // then server.Port()
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/webctx/context.h"

namespace webctx {

class WebSocket;

/// The context of a request being served: it can answer once, or become a
/// WebSocket.
class ServerContext : public BasicContext {
 public:
  struct Impl;
  ServerContext(Request request, std::unique_ptr<Impl> impl);
  ~ServerContext() override;

  bool HasWriter() const override;
  /// Writes the answer and closes the connection; an error when the
  /// request was already answered or taken over.
  errors::Status Respond(int status, const std::string& content_type, const std::string& body);

  Impl& impl() { return *impl_; }

 private:
  friend class HttpServer;
  /// The body, read after the head was judged.
  void SetBody(std::string body) { mutable_request().body = std::move(body); }

  std::unique_ptr<Impl> impl_;
};

/// The body limit of the requests of one route.
struct RouteBodyLimit {
  /// The request method ("POST"); empty for any.
  std::string method;
  /// The path, segment by segment: a segment ":name" stands for any one
  /// non-empty segment, a last segment "*" for a rest of one segment or
  /// more ("/workflow/:id/callback", "/upload/*"). The query is not looked
  /// at.
  std::string path;
  /// The largest body, in bytes.
  std::size_t max_body = 0;
};

/// The verdict on a request's head, given before its body is read.
struct Admission {
  /// 0 admits the request; any other status refuses it at once (the body
  /// is never read), with `message` as the answer's text.
  int status = 0;
  std::string message;
};

/// Judges a request from its head (method, target, headers; no body yet),
/// on the connection's thread. Values it stores in `head` (the caller's
/// claims) reach the handler, which is given the same context. A check that
/// applies to some routes only tells them with `RouteMatches`.
using HeadCheck = std::function<Admission(Context& head)>;

/// The bounds of a server (settings, with their defaults).
struct ServerLimits {
  /// How long a client may take to send its request (head and body).
  std::chrono::milliseconds read_timeout{std::chrono::seconds(30)};
  /// Connections served at once (fewer when the open-file limit is low).
  int max_connections = 1024;
  /// How long a client may take to read the answer; past it the
  /// connection is dropped and `Respond` fails.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(30)};
  /// How long a client may take to send the request's head (request line
  /// and header fields); the connection is closed past it.
  std::chrono::milliseconds head_timeout{std::chrono::seconds(10)};
  /// Connections one peer may hold at once (an IPv4 address; an IPv6 /64,
  /// which one subscriber commonly holds whole); further ones are answered
  /// "429 Too Many Requests" and closed. 0 turns the cap off, for a server
  /// behind a proxy that pools connections and admits clients itself.
  int max_connections_per_peer = 64;
  /// The share of the connections served at once, in percent (1 to 100),
  /// that connections whose request has not been read whole (its head or
  /// its body still to come) may hold (one at least); the rest is kept for
  /// requests that have arrived whole. Past it, one of them is closed to
  /// make room for the next connection: of the peers holding the most, the
  /// oldest that has sent nothing for a second (see above).
  int unread_share_percent = 50;
  /// The largest request body of a route not in `route_body_limits`.
  std::size_t max_body = 64 * 1024;
  /// Routes whose bodies may be larger (or must be smaller).
  std::vector<RouteBodyLimit> route_body_limits{};
  /// How long `Stop` waits for the requests and streams under way to end
  /// before it cuts them off.
  std::chrono::milliseconds stop_timeout{std::chrono::seconds(5)};
};

/// The path a request target is routed by: the path of an origin-form
/// target ("/a/b?q" is "/a/b") or of an absolute-form one
/// ("http://host:80/a/b?q" is "/a/b"; "http://host" is "/"), with every
/// escape of an unreserved character decoded ("/%73mall" is "/small"; "%2F"
/// stays as it is). Other targets ("*") are left as they are, without the
/// query.
std::string RoutePath(std::string_view target);

/// Whether `request` is one of the route's: its method is `method` (any
/// when empty) and `RoutePath` of its target matches `path`, a pattern as
/// in `RouteBodyLimit`. Every rule kept to some routes matches them here.
bool RouteMatches(std::string_view method, std::string_view path, const Request& request);

/// The body limit of a request: that of the first route of `limits` that
/// matches it (`RouteMatches`), else `limits.max_body`.
std::size_t BodyLimitFor(const ServerLimits& limits, const Request& head);

/// The error of a `Start` once the server has been stopped.
inline constexpr char kServerStopped[] = "the server has been stopped";

class HttpServer {
 public:
  using Handler = std::function<void(std::shared_ptr<ServerContext>)>;
  /// `check`, when given, judges every request's head before its body is
  /// read; the refused ones never reach `handler`.
  explicit HttpServer(Handler handler, ServerLimits limits = {}, HeadCheck check = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Starts listening; the port is known afterwards. An error when the
  /// server was started already or has been stopped.
  errors::Status Start(const std::string& address, int port);
  int Port() const { return port_.load(); }
  /// The connections served at once, known after `Start`: the setting, or
  /// half the open-file limit when that is less.
  int MaxConnections() const;
  /// Stops serving (see above); returns within `stop_timeout` and a moment.
  /// From any thread, as often as wanted; the server never serves again.
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
  /// Held by `Start` and `Stop` throughout, so that each sees the other
  /// done or not begun.
  std::mutex life_mu_;
  bool started_ = false;
  bool stopped_ = false;
  std::thread acceptor_;
  std::atomic<int> port_{0};
};

}  // namespace webctx
