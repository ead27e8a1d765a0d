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
// Bounds (`ServerLimits`): a request head must arrive within 10 s and the
// whole request within 30 s, and an answer must be taken by the client
// within 30 s, or the connection is closed; a body may be 64 KiB unless its
// route allows more (413 otherwise, before any of it is read); at most
// 1,024 connections are served at once (at most half the process's
// open-file limit), further ones waiting in the listen queue until one
// ends, and one peer address holds 64 of them at most (its further ones are
// answered 429 and closed at once), so that silent peers cannot take the
// slots of others. The sockets share a few I/O threads, so a connection
// costs one descriptor, and before its head is judged a few KiB of memory.
// When no descriptor is to be had, the server tries accepting again every
// 100 ms or when a connection ends. A connection's thread and memory are
// released as soon as it ends.
//
// `Stop` (or the destructor) closes the listener, closes the connections
// still waiting for their head, cancels the contexts of the requests being
// served and sends every open WebSocket a "going away" close (1001); it
// waits 5 s at most for them to end, then cuts off what is left and
// returns.
//
//   webctx::HttpServer server([](std::shared_ptr<webctx::ServerContext> c) {
//     c->Respond(200, "text/plain", "hi");
//   });
//   ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());  // then server.Port()
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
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
/// claims) reach the handler, which is given the same context.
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
  /// Connections one peer address may hold at once; further ones are
  /// answered "429 Too Many Requests" and closed. 0 turns the cap off, for
  /// a server behind a proxy that pools connections and admits clients
  /// itself.
  int max_connections_per_peer = 64;
  /// The largest request body of a route not in `route_body_limits`.
  std::size_t max_body = 64 * 1024;
  /// Routes whose bodies may be larger (or must be smaller).
  std::vector<RouteBodyLimit> route_body_limits{};
  /// How long `Stop` waits for the requests and streams under way to end
  /// before it cuts them off.
  std::chrono::milliseconds stop_timeout{std::chrono::seconds(5)};
};

/// The body limit of a request: that of the first route of `limits` that
/// matches its method and path, else `limits.max_body`.
std::size_t BodyLimitFor(const ServerLimits& limits, const Request& head);

class HttpServer {
 public:
  using Handler = std::function<void(std::shared_ptr<ServerContext>)>;
  /// `check`, when given, judges every request's head before its body is
  /// read; the refused ones never reach `handler`.
  explicit HttpServer(Handler handler, ServerLimits limits = {}, HeadCheck check = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Starts listening; the port is known afterwards.
  errors::Status Start(const std::string& address, int port);
  int Port() const { return port_; }
  /// The connections served at once, known after `Start`: the setting, or
  /// half the open-file limit when that is less.
  int MaxConnections() const;
  /// Stops serving (see above); returns within `stop_timeout` and a moment.
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread acceptor_;
  int port_ = 0;
};

}  // namespace webctx
