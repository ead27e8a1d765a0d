// One WebSocket client connection (ws or wss).
//
// Abstract so the streaming logic can be exercised over any transport; the
// real implementation is made by Dial, over Boost.Beast. wss trusts the
// certificates that SSL_CERT_FILE / SSL_CERT_DIR name, else the system's, and
// checks the server's name (or IP address) against its certificate.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace wsclient {

class Connection {
 public:
  virtual ~Connection() = default;

  /// Starts reading on the connection's own thread. `on_frame` gets every
  /// data frame (text or binary) and returns false to stop reading; `on_end`
  /// runs once, on that thread, when reading stops for any reason (the
  /// handler, a broken or closed connection, or the peer's close frame: as
  /// soon as it arrives, not when the connection is torn down).
  virtual void StartReading(std::function<bool(std::string_view)> on_frame,
                            std::function<void()> on_end) = 0;

  /// Sends a text frame and waits until it is written, has failed, `timeout`
  /// has passed or `stop` (asked every 50 ms, when given) answers true; in
  /// the last two cases the frame may still be on its way and the connection
  /// is of no further use but to be closed. A send after the closing
  /// handshake has begun (either side's close frame, or a protocol violation
  /// of the peer) fails at once: a peer that sends its close frame and keeps
  /// the socket open cannot hold a send up.
  virtual errors::Status SendText(std::string text, std::chrono::milliseconds timeout,
                                  const std::function<bool()>& stop = {}) = 0;

  /// Starts the closing handshake with status 1000 (normal closure) and
  /// returns at once; `on_failed` runs (on the connection's thread) only when
  /// the close frame could not be sent.
  virtual void StartClose(std::function<void(const errors::Error&)> on_failed) = 0;

  /// Drops the connection at once and stops the connection's thread; any
  /// read in progress ends. Idempotent.
  virtual void Close() = 0;
};

/// Opens a connection to a ws:// or wss:// URL with no extra headers.
/// Failures read like "dial tcp 127.0.0.1:9: Connection refused". While the
/// connection is being set up, `stop` (when given) is asked every 50 ms; once
/// it answers true the attempt is dropped at once with an error for which
/// `IsDialStopped` holds.
errors::Result<std::unique_ptr<Connection>> Dial(const std::string& url,
                                                 const std::function<bool()>& stop = {});

/// Reads `bytes`, what a server sends, as a connection from `Dial` reads
/// it, without a socket (for tests and fuzzing): the client's upgrade
/// request is answered by a conforming server, or, when `raw_upgrade` is
/// set, `bytes` start with the server's own answer to it; the rest are the
/// server's frames, after which the server is gone. Each data frame goes to
/// `on_frame` (false stops reading) as `StartReading` hands it over. The
/// error is the handshake's, as `Dial` reports it.
errors::Status ReadServerBytes(std::string_view bytes, bool raw_upgrade,
                               const std::function<bool(std::string_view)>& on_frame);

/// Whether `e` is the error of a Dial that `stop` ended.
bool IsDialStopped(const errors::Error& e);

/// Whether `e` is the error of a SendText that `stop` ended.
bool IsSendStopped(const errors::Error& e);

}  // namespace wsclient
