#include "pkg/kube/rest/transport.h"

#include <curl/curl.h>

#include <mutex>

#include "pkg/strutil/http_header.h"
#include "pkg/strutil/quote.h"

namespace kube::rest {
namespace {

struct CallState {
  const CallOptions* options = nullptr;
  CURL* curl = nullptr;
  HttpResponse* response = nullptr;
  bool stopped_by_reader = false;
};

bool Streaming(CallState* s) {
  if (!s->options->on_body) return false;
  long status = 0;
  curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status < 300;
}

size_t WriteBody(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<CallState*>(user);
  size_t len = size * n;
  if (Streaming(s)) {
    if (!s->options->on_body(std::string_view(data, len))) {
      s->stopped_by_reader = true;
      return 0;  // ends the transfer
    }
    return len;
  }
  s->response->body.append(data, len);
  return len;
}

size_t WriteHeader(char* data, size_t size, size_t n, void* user) {
  auto* resp = static_cast<HttpResponse*>(user);
  strutil::TakeHeaderLine(std::string_view(data, size * n), resp->headers);
  return size * n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* s = static_cast<const CallState*>(user);
  return s->options->cancelled && s->options->cancelled() ? 1 : 0;
}

}  // namespace

std::string FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (strutil::EqualFold(k, name)) return v;
  }
  return "";
}

errors::Result<HttpResponse> CurlTransport::Do(const HttpRequest& request,
                                               const CallOptions& options) {
  Initialize();
  CURL* curl = curl_easy_init();
  if (!curl) return errors::Error("could not start an HTTP call");
  HttpResponse resp;
  CallState state{&options, curl, &resp};
  curl_slist* list = nullptr;
  for (const auto& [k, v] : request.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // The path goes out as it was built (and, for AWS, signed): libcurl would
  // otherwise fold "/./" and "/../" away.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
      request.method == "PATCH") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &resp);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob ca{};
  if (!ca_pem_.empty()) {
    ca.data = ca_pem_.data();
    ca.len = ca_pem_.size();
    ca.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
  }
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && state.stopped_by_reader)) {
    std::string what =
        rc == CURLE_ABORTED_BY_CALLBACK ? "context canceled" : curl_easy_strerror(rc);
    auto q = request.url.find('?');
    return errors::Error(request.method + " " + request.url.substr(0, q) + ": " + what);
  }
  resp.status = static_cast<int>(status);
  return resp;
}

void Initialize() {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TransportWrapper IdentityWrapper() {
  return [](std::shared_ptr<Transport> t) { return t; };
}

}  // namespace kube::rest
