// A pod's followed log relayed over a WebSocket: one text frame per line
// segment ("\r" divides a line into segments; "\n" or "\r\n" ends it). A
// line longer than 64 KiB is taken in pieces of at most that size (cut
// between UTF-8 characters), a segment that spans pieces going in one frame
// per piece, so that a pod printing without newlines holds no more than a
// piece. A close frame ends every stream: 1000 with "Closing connection as
// the end has been reached" at the end of the log, 1011 with the error when
// the log cannot be opened or breaks off.
#include "pkg/kube/kubernetes_client/controller.h"
#include "pkg/kube/rest/status.h"
#include "pkg/logger/logger.h"
#include "pkg/strutil/line_splitter.h"
#include "pkg/strutil/quote.h"

namespace kube::kubernetes_client {
namespace {

constexpr char kEndReason[] = "Closing connection as the end has been reached";
constexpr int kNormalClosure = 1000;
constexpr int kInternalError = 1011;

// A close reason fits in 123 bytes; cut on a character boundary.
std::string CloseReason(const std::string& message) {
  return std::string(strutil::Utf8Prefix(message, 123));
}

}  // namespace

errors::Status KubeController::PodLog(const Ctx& ctx, webctx::WebSocket* conn,
                                      webctx::Context* /*http*/, const Str& ns, const Str& pod,
                                      rest::PodLogOptions* opts) const {
  rest::PodLogOptions defaults;
  if (!opts) opts = &defaults;
  opts->follow = true;

  std::optional<errors::Error> send_error;
  auto send = [&](std::string_view segment) {
    if (!conn) {
      send_error = errors::Error("no WebSocket connection to relay the log of " + pod + " to");
      return false;
    }
    auto st = conn->WriteText(segment);
    if (!st) send_error = st.error();
    return st.ok();
  };
  // A segment may span pieces: each of its parts is sent, and an empty
  // segment once it is known to have ended.
  bool segment_begun = false;
  strutil::LineSplitter lines(
      [&](std::string&& piece, bool ends_line) {
        std::string_view rest = piece;
        for (;;) {
          size_t cr = rest.find('\r');
          bool segment_ends = cr != std::string_view::npos || ends_line;
          std::string_view part = rest.substr(0, cr);
          if (!part.empty() || (segment_ends && !segment_begun)) {
            if (!send(part)) return false;
          }
          segment_begun = !segment_ends && (segment_begun || !part.empty());
          if (cr == std::string_view::npos) return true;
          rest.remove_prefix(cr + 1);
        }
      },
      strutil::kLogPieceBytes);
  auto st = clientset_->CoreV1().Pods(ns).GetLogs(
      ctx, pod, *opts, [&](std::string_view bytes) { return lines.Feed(bytes); });
  if (st && !send_error) lines.Finish();  // a last line without "\n"

  if (send_error) {
    logger::Log().Error("Error:{}", send_error->Message());
    if (conn) (void)conn->Close(kInternalError, CloseReason(send_error->Message()));
    return *send_error;
  }
  if (!st) {
    // A log that could not be opened answered with a Status; a stream that
    // broke off (or was cancelled) did not.
    if (!st.error().As<rest::StatusError>()) logger::Log().Error("Error:{}", st.error().Message());
    if (conn) (void)conn->Close(kInternalError, CloseReason(st.error().Message()));
    return st.error();
  }
  if (!conn) {
    logger::Log().Info("eof reached");
    return errors::Ok();
  }
  return conn->Close(kNormalClosure, kEndReason);
}

}  // namespace kube::kubernetes_client
