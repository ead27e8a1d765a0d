/*
 * Runs one blocking HTTP call on a libcurl easy handle made and freed within Perform. The request
 * and options are turned into handle settings, then libcurl calls back into the functions below
 * while the transfer runs: headers go into the Response, body bytes go to the caller's reader or
 * the Response, and the progress callback polls for cancellation. The callbacks share a CallState
 * on Perform's stack. Afterwards the result code and that state together decide how the call
 * ended.
 */
#include "pkg/curlhttp/curlhttp.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "pkg/strutil/http_header.h"
#include "pkg/strutil/quote.h"

namespace curlhttp {
namespace {

struct CallState {
  const Options* options = nullptr;
  CURL* curl = nullptr;
  Response* response = nullptr;
  bool stopped_by_reader = false;
};

// The status is asked for at each piece of body, when the header has already been read. A 404 is
// therefore collected in the Response even when on_body is set.
bool Streaming(const CallState* s) {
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
      // A count other than len makes libcurl fail with a write error, and the flag lets Perform
      // tell this from a real failure.
      return 0;  // ends the transfer
    }
    return len;
  }
  s->response->body.append(data, len);
  return len;
}

size_t WriteHeader(char* data, size_t size, size_t n, void* user) {
  // This callback gets the Response itself, not the CallState, so the cast must match
  // CURLOPT_HEADERDATA.
  auto* resp = static_cast<Response*>(user);
  strutil::TakeHeaderLine(std::string_view(data, size * n), resp->headers);
  return size * n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* s = static_cast<const CallState*>(user);
  // A nonzero return makes curl_easy_perform give CURLE_ABORTED_BY_CALLBACK.
  return s->options->cancelled && s->options->cancelled() ? 1 : 0;
}

}  // namespace

std::string FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (strutil::EqualFold(k, name)) return v;
  }
  return "";
}

void Request::RemoveHeader(std::string_view name) {
  for (auto it = headers.begin(); it != headers.end();) {
    // erase already returns the next element, so stepping on after it would skip one.
    it = strutil::EqualFold(it->first, name) ? headers.erase(it) : it + 1;
  }
}

void Request::SetHeader(std::string_view name, std::string value) {
  RemoveHeader(name);
  headers.emplace_back(std::string(name), std::move(value));
}

void Initialize() {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Outcome Perform(const Request& request, const Options& options) {
  Initialize();
  Outcome out;
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.failure = "could not start an HTTP call";
    return out;
  }
  CallState state{&options, curl, &out.response};
  curl_slist* list = nullptr;
  for (const auto& [k, v] : request.headers) {
    if (strutil::EqualFold(k, "host")) continue;  // libcurl writes it from the URL
    // libcurl copies the string, so the temporary may die here.
    list = curl_slist_append(list, (k + ": " + v).c_str());
  }
  // A name with nothing after the colon removes libcurl's own header, so a large body is not held
  // back waiting for a "100 Continue".
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // The path goes out as it was built (and, for AWS, signed): libcurl would
  // otherwise fold "/./" and "/../" away.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // Without this libcurl would wait for a body that an answer to HEAD does not carry.
  if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
      request.method == "PATCH") {
    // The bytes are not copied, so the request must outlive the transfer; the explicit size lets
    // the body hold NULs.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.response);
  // Time-outs must not use signals when several threads make calls.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  if (options.timeout_per_wait && options.total_timeout.count() > 0) {
    // Less than a byte a second over the whole time-out ends the call.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The option takes whole seconds: 2500 ms becomes 2, and 400 ms would become 0, which switches
    // the check off, hence the minimum of 1.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(options.total_timeout.count() / 1000)));
  } else {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  }
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
  // libcurl leaves the progress callback uncalled unless this is 0.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (options.decompress) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob ca{};
  if (!options.ca_pem.empty()) {
    ca.data = const_cast<char*>(options.ca_pem.data());
    ca.len = options.ca_pem.size();
    // The blob points into the caller's text, which must stay alive until the transfer ends.
    ca.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
  }
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // Read before the cleanup frees the handle; it stays 0 when no status line came.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  out.response.status = static_cast<int>(status);
  if (rc == CURLE_OK) {
    out.end = End::kAnswered;
  } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
    out.end = End::kCancelled;
  } else if (state.stopped_by_reader) {
    out.end = End::kStoppedByReader;
  } else {
    // A stream that broke midway can still leave a status and part of a body in the response, so
    // callers should look at `end` first.
    out.end = End::kFailed;
    out.failure = curl_easy_strerror(rc);
  }
  return out;
}

}  // namespace curlhttp
