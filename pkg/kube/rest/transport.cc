/*
 * Runs each request through curlhttp and folds the way it ended into either the response or a
 * one-line error.
 */
#include "pkg/kube/rest/transport.h"

namespace kube::rest {

errors::Result<HttpResponse> CurlTransport::Do(const HttpRequest& request,
                                               const CallOptions& options) {
  curlhttp::Options call;
  call.connect_timeout = options.connect_timeout;
  call.total_timeout = options.total_timeout;
  call.cancelled = options.cancelled;
  call.on_body = options.on_body;
  call.ca_pem = ca_pem_;
  auto out = curlhttp::Perform(request, call);
  // A reader that has had enough ends the call as a success.
  if (out.end == curlhttp::End::kAnswered || out.end == curlhttp::End::kStoppedByReader) {
    return std::move(out.response);
  }
  std::string what = out.end == curlhttp::End::kCancelled ? "context canceled" : out.failure;
  // The query string stays out of the message: "GET" with "/api/pods?limit=5" gives "GET
  // /api/pods: " and the reason. Without a '?', find returns npos and substr keeps the whole URL.
  return errors::Error(request.method + " " + request.url.substr(0, request.url.find('?')) + ": " +
                       what);
}

void Initialize() { curlhttp::Initialize(); }

TransportWrapper IdentityWrapper() {
  return [](std::shared_ptr<Transport> t) { return t; };
}

}  // namespace kube::rest
