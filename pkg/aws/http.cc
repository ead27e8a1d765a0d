/*
 * Sends requests through libcurl and turns each way a transfer can end into an answer or an error.
 * Both CurlTransport methods share Perform and differ only in passing a sink, while the base class
 * builds streaming on top of its own Send. Perform calls Initialize first, so the process-wide
 * set-up is done before a transfer starts.
 */
#include "pkg/aws/http.h"

#include <mutex>

#include "pkg/aws/model.h"

namespace aws {
namespace {

errors::Result<HttpResponse> Perform(const HttpRequest& request, const CallLimits& limits,
                                     const BodySink* sink) {
  Initialize();
  curlhttp::Options options;
  options.connect_timeout = limits.connect_timeout;
  options.total_timeout = limits.total_timeout;
  options.timeout_per_wait = sink != nullptr;
  options.cancelled = limits.cancelled;
  if (sink) options.on_body = *sink;
  options.decompress = true;
  auto out = curlhttp::Perform(request, options);
  if (out.end == curlhttp::End::kAnswered) return std::move(out.response);
  std::string what = out.end == curlhttp::End::kCancelled ? "request canceled"
                     : out.end == curlhttp::End::kStoppedByReader
                         ? "the body's reader stopped the call"
                         : out.failure;
  // Without a '?' find gives npos, and substr then keeps the whole URL.
  return errors::Error("RequestError: send request failed\ncaused by: " + request.method + " " +
                       request.url.substr(0, request.url.find('?')) + ": " + what);
}

}  // namespace

void Initialize() {
  static std::once_flag init;
  // Threads that arrive during the first call wait here until both steps are done.
  std::call_once(init, [] {
    curlhttp::Initialize();
    (void)Model();
  });
}

errors::Result<HttpResponse> Transport::SendStreaming(const HttpRequest& request,
                                                      const CallLimits& limits,
                                                      const BodySink& sink) {
  auto resp = Send(request, limits);
  // Failures and answers outside 2xx go back with their body, which ParseError can then read.
  if (!resp || resp->status < 200 || resp->status >= 300) return resp;
  std::string body = std::move(resp->body);
  // A moved-from string has no guaranteed content, so it is emptied explicitly.
  resp->body.clear();
  if (!sink(body)) return errors::Error("RequestError: the body's reader stopped the call");
  return resp;
}

errors::Result<HttpResponse> CurlTransport::Send(const HttpRequest& request,
                                                 const CallLimits& limits) {
  return Perform(request, limits, nullptr);
}

errors::Result<HttpResponse> CurlTransport::SendStreaming(const HttpRequest& request,
                                                          const CallLimits& limits,
                                                          const BodySink& sink) {
  return Perform(request, limits, &sink);
}

std::shared_ptr<Transport> DefaultTransport() {
  // Allocated and not freed, so the pointer is still valid while other static objects are
  // destroyed at exit.
  static auto* t = new std::shared_ptr<Transport>(std::make_shared<CurlTransport>());
  return *t;
}

}  // namespace aws
