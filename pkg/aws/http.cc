#include "pkg/aws/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "pkg/aws/model.h"
#include "pkg/strutil/http_header.h"
#include "pkg/strutil/quote.h"

namespace aws {
namespace {

std::string Find(const Headers& h, const std::string& name) {
  for (const auto& [k, v] : h) {
    if (strutil::EqualFold(k, name)) return v;
  }
  return "";
}

// Where a call's body goes: kept in the answer, or, when the answer is a
// success and there is a sink, handed on.
struct BodyTarget {
  CURL* curl;
  HttpResponse* resp;
  const BodySink* sink;
  bool stopped = false;
};

size_t WriteBody(char* data, size_t size, size_t n, void* user) {
  auto* to = static_cast<BodyTarget*>(user);
  long status = 0;
  if (to->sink) curl_easy_getinfo(to->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status < 300) {
    if (!(*to->sink)(std::string_view(data, size * n))) {
      to->stopped = true;
      return 0;
    }
  } else {
    to->resp->body.append(data, size * n);
  }
  return size * n;
}

size_t WriteHeader(char* data, size_t size, size_t n, void* user) {
  auto* resp = static_cast<HttpResponse*>(user);
  strutil::TakeHeaderLine(std::string_view(data, size * n), resp->headers);
  return size * n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* limits = static_cast<const CallLimits*>(user);
  return limits->cancelled && limits->cancelled() ? 1 : 0;
}

}  // namespace

std::string HttpRequest::Header(const std::string& name) const { return Find(headers, name); }

void HttpRequest::RemoveHeader(const std::string& name) {
  for (auto it = headers.begin(); it != headers.end();) {
    it = strutil::EqualFold(it->first, name) ? headers.erase(it) : it + 1;
  }
}

void HttpRequest::SetHeader(const std::string& name, std::string value) {
  RemoveHeader(name);
  headers.emplace_back(name, std::move(value));
}

std::string HttpResponse::Header(const std::string& name) const { return Find(headers, name); }

void Initialize() {
  static std::once_flag init;
  std::call_once(init, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)Model();
  });
}

errors::Result<HttpResponse> Transport::SendStreaming(const HttpRequest& request,
                                                      const CallLimits& limits,
                                                      const BodySink& sink) {
  auto resp = Send(request, limits);
  if (!resp || resp->status < 200 || resp->status >= 300) return resp;
  std::string body = std::move(resp->body);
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

errors::Result<HttpResponse> CurlTransport::Perform(const HttpRequest& request,
                                                    const CallLimits& limits,
                                                    const BodySink* sink) {
  Initialize();
  CURL* curl = curl_easy_init();
  if (!curl) return errors::Error("RequestError: could not start an HTTP call");
  HttpResponse resp;
  BodyTarget body{curl, &resp, sink};
  curl_slist* list = nullptr;
  for (const auto& [k, v] : request.headers) {
    if (strutil::EqualFold(k, "host")) continue;  // libcurl writes it from the URL
    list = curl_slist_append(list, (k + ": " + v).c_str());
  }
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // The path goes out as it was built (and, for AWS, signed): libcurl would
  // otherwise fold "/./" and "/../" away.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &resp);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(limits.connect_timeout.count()));
  if (sink) {
    // Less than a byte a second over the whole time-out ends the call.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(limits.total_timeout.count() / 1000)));
  } else {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  }
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &limits);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    std::string what = rc == CURLE_ABORTED_BY_CALLBACK ? "request canceled"
                       : body.stopped                  ? "the body's reader stopped the call"
                                                       : curl_easy_strerror(rc);
    return errors::Error("RequestError: send request failed\ncaused by: " + request.method + " " +
                         request.url.substr(0, request.url.find('?')) + ": " + what);
  }
  resp.status = static_cast<int>(status);
  return resp;
}

std::shared_ptr<Transport> DefaultTransport() {
  static auto* t = new std::shared_ptr<Transport>(std::make_shared<CurlTransport>());
  return *t;
}

}  // namespace aws
