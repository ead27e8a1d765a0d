// WebSocket connections of the server, upgraded from a live request.
//
// The `Upgrader` checks the request (an upgrade request whose origin its
// check accepts), answers the handshake and hands over the connection; when
// it refuses, it has already answered the request with an HTTP error
// status. Connections send and read text frames and close with a status
// code and reason; one thread writes at a time (the caller's duty). A read
// can be bounded in time (a peer that stays silent is then sent a close
// frame and cut off), and closing waits a bounded time for the peer's
// answer before the connection is dropped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"
#include "pkg/webctx/context.h"

namespace webctx {

class WebSocket {
 public:
  virtual ~WebSocket() = default;
  virtual errors::Status WriteText(std::string_view text) = 0;
  /// The next text frame; an error once the peer closed or the link broke.
  virtual errors::Result<std::string> ReadText() = 0;
  /// As `ReadText`, but when no frame arrives within `timeout` the peer is
  /// sent a close frame with `code` and `reason`, the connection is dropped
  /// and the read fails with `kReadTimedOut` (later calls fail, and `Close`
  /// does nothing).
  virtual errors::Result<std::string> ReadTextWithin(std::chrono::milliseconds timeout, int code,
                                                     const std::string& reason) = 0;
  /// Sends a close frame with `code` and `reason` and waits a few seconds
  /// at most for the peer's; does nothing once closed.
  virtual errors::Status Close(int code, const std::string& reason) = 0;
};

/// The message of a read that timed out.
inline constexpr char kReadTimedOut[] = "websocket read: timed out";

/// True when the request has no "Origin" header, or the host (with port) of
/// its "Origin" equals the request's "Host", compared without regard to case.
bool SameOriginOrNone(const Request& request);

class Upgrader {
 public:
  /// `check_origin` decides whether a request's origin may upgrade.
  explicit Upgrader(std::function<bool(const Request&)> check_origin)
      : check_origin_(std::move(check_origin)) {}

  /// Upgrades the live request of `ctx` (a `ServerContext`). No handshake
  /// time-out, no sub-protocols, no compression.
  errors::Result<std::unique_ptr<WebSocket>> Upgrade(Context& ctx) const;

 private:
  std::function<bool(const Request&)> check_origin_;
};

}  // namespace webctx
