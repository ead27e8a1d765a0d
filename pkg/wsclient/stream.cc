/*
 * Runs a log stream on two threads: the connection's thread passes frames to a FrameReader, which
 * decodes and logs them, while the calling thread alternates between waiting for an interrupt and
 * sending the authorisation. Signals carries the reader's end, or a close frame that failed, back
 * to the calling thread. After an interrupt the order matters: output waits are lifted before
 * anything is logged, and the connection is dropped only after the reader has had its chance to
 * finish.
 */
#include "pkg/wsclient/stream.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "pkg/logger/logger.h"
#include "pkg/sdk/model/json_writer.h"
#include "pkg/wsclient/connection.h"
#include "pkg/wsclient/frames.h"
#include "pkg/wsclient/go_text.h"

namespace wsclient {
namespace {

// What the reader thread tells the streaming thread.
class Signals {
 public:
  void ReaderDone() {
    std::lock_guard lock(mu_);
    reader_done_ = true;
    cv_.notify_all();
  }
  void CloseFailed(const errors::Error& e) {
    std::lock_guard lock(mu_);
    close_error_ = e;
    cv_.notify_all();
  }
  /// Waits up to `timeout` for the reader to finish or the close frame to
  /// fail.
  void WaitForEnd(std::chrono::milliseconds timeout, bool* reader_done,
                  std::optional<errors::Error>* close_error) {
    std::unique_lock lock(mu_);
    // The condition is tested before the first wait, so a reader that finished long ago is noticed
    // at once.
    cv_.wait_for(lock, timeout, [&] { return reader_done_ || close_error_.has_value(); });
    *reader_done = reader_done_;
    *close_error = close_error_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool reader_done_ = false;
  std::optional<errors::Error> close_error_;
};

}  // namespace

std::string AuthorizationMessage(const std::string& token) {
  // QuoteJson supplies the surrounding quotes as well as the escapes, so a quote inside the token
  // cannot end the text early.
  return "{\"Authorization\":" + sdk::QuoteJson(token) + "}";
}

bool LogMessagesFrame(std::string_view frame) {
  auto messages = DecodeMessages(frame);
  if (!messages) {
    logger::Log().Error(
        "Could not parse message, wrong structure send from websocket. Must be of type "
        "[]XMessage. Err: {}",
        messages.error().Message());
    // False stops the reader only; the authorisation loop on the other thread carries on.
    return false;
  }
  for (const XMessage& msg : *messages) {
    if (!msg.Values.is_object()) continue;
    // One entry per value, in key order and without the key: {"a":1000000,"b":["x","y"]} logs
    // "1e+06" and then "[x y]". The text goes in as an argument, so braces in it are not taken for
    // a format.
    for (const auto& [key, value] : msg.Values.items()) logger::Log().Info("{}", GoText(value));
  }
  return true;
}

bool LogWorkflowFrame(std::string_view frame) {
  auto entry = DecodeLogEntry(frame);
  if (!entry) {
    logger::Log().Error(
        "Could not parse message, wrong structure send from websocket. Must be of type "
        "workflow.LogEntry. Err: {}",
        entry.error().Message());
    return false;
  }
  logger::Log().Info("{}", entry->Content);
  return true;
}

errors::Status ConnectAndLogGeneric(const std::string& url, const std::string& token,
                                    FrameReader reader, const StreamOptions& options) {
  Interrupts& interrupts = options.interrupts ? *options.interrupts : SigintInterrupts();
  interrupts.Reset();

  // With SIGINT a true answer uses the interrupt up. The code below therefore goes by
  // IsDialStopped and IsSendStopped and does not ask a second time.
  auto interrupted = [&interrupts] { return interrupts.Wait(std::chrono::milliseconds(0)); };
  // Ctrl-C while the connection is still being set up ends the stream at once.
  auto dialled = Dial(url, interrupted);
  if (!dialled && IsDialStopped(dialled.error())) {
    logger::StopWaitingOnOutput();
    logger::Log().Info("Received SIGINT interrupt signal. Closing all pending connections");
    return errors::Ok();
  }
  if (!dialled) {
    logger::Log().Error("Error connecting to websocket server. Err: {}", dialled.error().Message());
    return dialled.error();
  }
  std::unique_ptr<Connection> conn = std::move(*dialled);
  // Both callbacks refer to this object, which is destroyed before `conn`. Each return below
  // therefore calls Close first, which stops the thread that runs them.
  Signals signals;
  conn->StartReading(std::move(reader), [&signals] { signals.ReaderDone(); });

  const std::string auth = AuthorizationMessage(token);
  while (!interrupts.Wait(options.auth_interval)) {
    auto sent = conn->SendText(auth, options.send_timeout, interrupted);
    if (!sent && IsSendStopped(sent.error())) break;
    // Any other failure means the server is gone or takes nothing more, which counts as a normal
    // end of the stream.
    if (!sent) {
      conn->Close();
      return errors::Ok();
    }
  }

  // The interrupt ends the command within about a second, also when output
  // is held up by a full pipe nobody reads (the reader may be blocked in it,
  // holding the logger): from now on no entry waits long for the logger or
  // for its output.
  logger::StopWaitingOnOutput();
  logger::Log().Info("Received SIGINT interrupt signal. Closing all pending connections");
  conn->StartClose([&signals](const errors::Error& e) { signals.CloseFailed(e); });
  bool reader_done = false;
  std::optional<errors::Error> close_error;
  signals.WaitForEnd(options.close_wait, &reader_done, &close_error);
  // A finished reader outweighs a failed close frame: when the server closed first, the frame may
  // fail although the stream ended properly.
  if (close_error && !reader_done) {
    logger::Log().Error("Error sending close message. Err: {}", close_error->Message());
  } else if (reader_done) {
    logger::Log().Info("Receiver Channel Closed! Exiting....");
  } else {
    logger::Log().Info("Timeout in closing receiving channel. Exiting....");
  }
  conn->Close();
  return errors::Ok();
}

errors::Status ConnectAndLog(const std::string& url, const std::string& token,
                             const StreamOptions& options) {
  return ConnectAndLogGeneric(url, token, LogMessagesFrame, options);
}

errors::Status LogWorkflow(const std::string& url, const std::string& token,
                           const StreamOptions& options) {
  return ConnectAndLogGeneric(url, token, LogWorkflowFrame, options);
}

}  // namespace wsclient
