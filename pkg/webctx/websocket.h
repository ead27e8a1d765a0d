// WebSocket connections of the server, upgraded from a live request.
//
// The `Upgrader` checks the request (an upgrade request whose origin its
// check accepts), answers the handshake and hands over the connection; when
// it refuses, it has already answered the request with an HTTP error
// status. Connections send and read text frames and close with a status
// code and reason; one thread uses a connection at a time (the caller's
// duty). A read can be bounded in time (a peer that stays silent is then
// sent a close frame and cut off), a connection that is only written to can
// be asked whether its peer is gone, and closing waits a bounded time for
// the peer's answer before the connection is dropped.
//
// Bounds (`WebSocketLimits`): a message read before `SetReadLimit` is
// called may be 8 KiB at most (room for a token from a peer not yet known;
// a larger one fails the read and closes the connection with 1009), and
// every write, the handshake's answer too, ends within 30 s: a peer that
// stops reading is then cut off and the connection closed. A connection
// keeps the request's socket and costs no further descriptor.
#pragma once

#include <chrono>
#include <cstddef>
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
  /// The largest message later reads take; a larger one fails the read and
  /// closes the connection with 1009 (message too big).
  virtual void SetReadLimit(std::size_t bytes) = 0;
  /// Whether the peer is gone (it closed, the link broke, or the connection
  /// was closed here), waiting up to `wait` (0: only a look) for that. For
  /// a connection that is only written to: from the first call on, a read
  /// stays pending, so that the peer's close is seen while writing or
  /// between calls; the peer's messages are dropped, and `ReadText` and
  /// `ReadTextWithin` fail from then on.
  virtual bool PeerGone(std::chrono::milliseconds wait) = 0;
};

/// The bounds of a connection (settings, with their defaults).
struct WebSocketLimits {
  /// The largest message read until `SetReadLimit` is called.
  std::size_t first_read_limit = 8 * 1024;
  /// How long one write may take; past it the connection is closed and the
  /// write (and every later one) fails.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(30)};
};

/// A sensible read limit once the peer has authenticated.
inline constexpr std::size_t kAuthenticatedReadLimit = 1 << 20;

/// The message of a write that timed out.
inline constexpr char kWriteTimedOut[] = "websocket write: timed out";

/// The message of a read that timed out.
inline constexpr char kReadTimedOut[] = "websocket read: timed out";

/// True when the request has no "Origin" header, or the host (with port) of
/// its "Origin" equals the request's "Host", compared without regard to case.
bool SameOriginOrNone(const Request& request);

/// Reads `bytes`, what a client sends once its upgrade is accepted, as a
/// connection from `Upgrader` reads it under `limits`, without a socket (for
/// tests and fuzzing); after the bytes the client is gone. Each message goes
/// to `on_message` until it answers false (then ok) or a read fails, whose
/// error `ReadText` would give is returned: the bytes ended, a frame broke
/// the protocol, a message was larger than the read limit. From the second
/// message on the limit is `later_read_limit` (0: unchanged), as a caller
/// sets it with `SetReadLimit` once the first message made the peer known.
errors::Status ReadClientBytes(std::string_view bytes, const WebSocketLimits& limits,
                               std::size_t later_read_limit,
                               const std::function<bool(std::string_view)>& on_message);

class Upgrader {
 public:
  /// `check_origin` decides whether a request's origin may upgrade.
  explicit Upgrader(std::function<bool(const Request&)> check_origin, WebSocketLimits limits = {})
      : check_origin_(std::move(check_origin)), limits_(limits) {}

  /// Upgrades the live request of `ctx` (a `ServerContext`). The handshake
  /// is bounded by the write time-out; no sub-protocols, no compression.
  errors::Result<std::unique_ptr<WebSocket>> Upgrade(Context& ctx) const;

 private:
  std::function<bool(const Request&)> check_origin_;
  WebSocketLimits limits_;
};

}  // namespace webctx
