// A pod's followed log relayed over a WebSocket: one text frame per line
// segment ("\r" divides a line into segments; "\n" or "\r\n" ends it), whole
// however long the line is, and a close frame on every ending: 1000 with
// "Closing connection as the end has been reached" at the end of the log,
// 1011 with the error when the log cannot be opened or breaks off.
#include "pkg/kube/kubernetes_client/controller.h"
#include "pkg/kube/rest/status.h"
#include "pkg/logger/logger.h"

namespace kube::kubernetes_client {
namespace {

constexpr char kEndReason[] = "Closing connection as the end has been reached";
constexpr int kNormalClosure = 1000;
constexpr int kInternalError = 1011;

// A close reason fits in 123 bytes; cut on a character boundary.
std::string CloseReason(const std::string& message) {
  std::string r = message.substr(0, 123);
  if (r.size() < message.size()) {
    while (!r.empty() && (static_cast<unsigned char>(message[r.size()]) & 0xC0) == 0x80)
      r.pop_back();
  }
  return r;
}

}  // namespace

errors::Status KubeController::PodLog(const Ctx& ctx, webctx::WebSocket* conn,
                                      webctx::Context* /*http*/, const Str& ns, const Str& pod,
                                      rest::PodLogOptions* opts) const {
  rest::PodLogOptions defaults;
  if (!opts) opts = &defaults;
  opts->follow = true;

  std::string line;
  std::optional<errors::Error> send_error;
  auto send_line = [&](std::string text) {
    if (!text.empty() && text.back() == '\r') text.pop_back();  // "\r\n" ends the line
    size_t start = 0;
    for (;;) {
      size_t cr = text.find('\r', start);
      std::string segment = text.substr(start, cr == std::string::npos ? cr : cr - start);
      if (!conn) {
        send_error = errors::Error("no WebSocket connection to relay the log of " + pod + " to");
        return false;
      }
      auto st = conn->WriteText(segment);
      if (!st) {
        send_error = st.error();
        return false;
      }
      if (cr == std::string::npos) return true;
      start = cr + 1;
    }
  };
  auto st = clientset_->CoreV1().Pods(ns).GetLogs(ctx, pod, *opts, [&](std::string_view bytes) {
    for (char c : bytes) {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (!send_line(std::move(line))) return false;
      line.clear();
    }
    return true;
  });
  if (st && !send_error && !line.empty()) send_line(std::move(line));  // a last line without "\n"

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
