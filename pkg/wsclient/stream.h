// Following a platform log stream over WebSocket.
//
// The stream is kept authorised by sending {"Authorization": <token>} one
// second after connecting and one second after each send; every frame the
// server sends is written to the console log by a reader on its own thread.
// Ctrl-C ends the stream with a close frame (status 1000), after which the
// reader gets up to one second to finish; Ctrl-C while the connection is
// still being opened drops the attempt at once, and Ctrl-C during a send
// that the server does not take goes straight to the close. A server that
// sends its close frame (or breaks the protocol) ends the stream with the
// next authorisation message, whether or not it drops the connection.
//
//   auto st = wsclient::ConnectAndLog(base + "/ws/test/" + id, token);
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"
#include "pkg/wsclient/interrupts.h"

namespace wsclient {

struct StreamOptions {
  /// Where interrupts come from; SIGINT when unset.
  Interrupts* interrupts = nullptr;
  /// Pause before each authorisation message.
  std::chrono::milliseconds auth_interval{1000};
  /// How long the reader may take to finish after the close frame.
  std::chrono::milliseconds close_wait{1000};
  /// How long an authorisation message may take to be written: a server
  /// that stops reading ends the stream after this long.
  std::chrono::milliseconds send_timeout{5000};
};

/// Handles one frame on the reader's thread; false ends reading.
using FrameReader = std::function<bool(std::string_view frame)>;

/// Streams `url` with `reader`. Returns when the user interrupts or an
/// authorisation message cannot be sent (the server has gone). Only a
/// connection that cannot be opened is an error.
errors::Status ConnectAndLogGeneric(const std::string& url, const std::string& token,
                                    FrameReader reader, const StreamOptions& options = {});

/// A plain stream: each frame is a list of messages, every value of which is
/// logged.
errors::Status ConnectAndLog(const std::string& url, const std::string& token,
                             const StreamOptions& options = {});

/// A workflow log stream: each frame is a log entry whose content is logged.
errors::Status LogWorkflow(const std::string& url, const std::string& token,
                           const StreamOptions& options = {});

/// The frame readers of the two stream kinds, for use with
/// ConnectAndLogGeneric.
bool LogMessagesFrame(std::string_view frame);
bool LogWorkflowFrame(std::string_view frame);

/// The authorisation message for `token`.
std::string AuthorizationMessage(const std::string& token);

}  // namespace wsclient
