/*
 * Turns a stored base URL, stored headers and the arguments of one call into a request for the
 * HTTP client. The base URL and the headers are set up first; each call then works on its own copy
 * of the headers.
 */
#include "pkg/cli/rest_client.h"

#include "pkg/strutil/quote.h"

namespace cli {

RestClient::RestClient(std::shared_ptr<sdk::HttpClient> http)
    : http_(http ? std::move(http) : sdk::DefaultHttpClient()) {}

void RestClient::SetBaseURL(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  base_url_ = std::move(url);
}

namespace {

// Sets `name` in `headers`, replacing a value under that name in any case:
// a header name is never sent twice.
void SetIn(sdk::HttpHeaders& headers, const std::string& name, const std::string& value) {
  // Stopping at the first match is enough, because names enter the list only through this
  // function.
  for (auto& [n, v] : headers) {
    if (strutil::EqualFold(n, name)) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

}  // namespace

void RestClient::SetHeader(const std::string& name, const std::string& value) {
  SetIn(headers_, name, value);
}

errors::Result<sdk::HttpResponse> RestClient::Do(const std::string& method, const std::string& path,
                                                 const sdk::QueryValues& query,
                                                 const std::optional<std::string>& json_body,
                                                 const CallOptions& options) const {
  sdk::HttpRequest request;
  request.method = method;
  request.url = base_url_ + path;
  if (!query.empty()) request.url += "?" + sdk::EncodeQuery(query);
  // A copy, so the JSON "Content-Type" of one call does not stay for the next.
  request.headers = headers_;
  SetIn(request.headers, "User-Agent", "zel");
  if (json_body) {
    SetIn(request.headers, "Content-Type", "application/json");
    request.body = *json_body;
  }
  request.credentials_in_body = options.credentials_in_body;
  request.sink = options.sink;
  return http_->Do(request);
}

}  // namespace cli
