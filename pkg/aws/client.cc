/*
 * Makes calls to one AWS service and returns the answers as JSON. A call is serialised and signed,
 * sent through the configured transport with retries, and parsed. Listings are built on top of
 * that: Paginate repeats a call with the token of the last answer, and CallAll joins the pages it
 * delivers. The methods are const and keep paging and retry state in locals, so calls on one
 * client do not affect each other through it.
 */
#include "pkg/aws/client.h"

#include <chrono>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "pkg/aws/errors.h"
#include "pkg/aws/model.h"

namespace aws {

// Falls back in steps: the signing name from the service's metadata, then its endpoint prefix,
// then the service's own name.
std::string SigningName(const std::string& service) {
  const auto* meta = FindService(service);
  if (!meta) return service;
  std::string name = meta->value("signingName", "");
  return name.empty() ? meta->value("endpointPrefix", service) : name;
}

std::string SigningRegion(const Config& config) {
  return config.region.empty() ? "us-east-1" : config.region;
}

Client::Client(std::string service, Config config)
    : service_(std::move(service)), config_(std::move(config)) {}

// Signing comes last because the signature covers the finished request; a change to host, path or
// body after it would make the signature invalid.
errors::Result<HttpRequest> Client::SignedRequest(const std::string& action,
                                                  const Json& input) const {
  auto endpoint = ResolveEndpoint(service_, config_);
  if (!endpoint) return endpoint.error();
  if (config_.credentials.access_key_id.empty() || config_.credentials.secret_access_key.empty()) {
    return errors::Error("EmptyStaticCreds: static credentials are empty");
  }
  const auto* meta = FindService(service_);
  // With an endpoint set by hand the bucket stays out of the host, since a name put in front of
  // that host need not resolve.
  bool bucket_in_host = meta && (*meta)["protocol"] == "rest-xml" &&
                        config_.endpoint_override.empty() &&
                        config_.service_endpoints.count(service_) == 0;
  if (bucket_in_host) {
    // Only names that are valid host labels move into the host.
    const Json* b = input.is_object() && input.contains("Bucket") ? &input["Bucket"] : nullptr;
    std::string name = b && b->is_string() ? b->get<std::string>() : "";
    // "logs-1" may move into the host, while "my.bucket" or "Logs" may not. A missing bucket gives
    // an empty name, which the length check below rules out.
    for (char c : name) {
      if (!(islower(static_cast<unsigned char>(c)) || isdigit(static_cast<unsigned char>(c)) ||
            c == '-')) {
        bucket_in_host = false;
      }
    }
    if (name.size() < 3 || name.size() > 63) bucket_in_host = false;
  }
  auto req = SerializeRequest(service_, action, input, *endpoint, bucket_in_host);
  if (!req) return req.error();
  SignV4(*req, config_.credentials, SigningRegion(config_), SigningName(service_),
         config_.clock->Now());
  return req;
}

errors::Result<Json> Client::Call(const std::string& action, const Json& input) const {
  return Send(action, input, nullptr);
}

errors::Result<Json> Client::Call(const std::string& action, const Json& input,
                                  const BodySink& body) const {
  return Send(action, input, &body);
}

// Only answers that are not a success are retried, so a streamed body is
// never handed over twice.
errors::Result<Json> Client::Send(const std::string& action, const Json& input,
                                  const BodySink* body) const {
  // One generator per thread, so concurrent calls need no lock.
  static thread_local std::mt19937 rng{std::random_device{}()};
  // A setting of zero or less still gives one attempt.
  int attempts = std::max(1, config_.max_attempts);
  for (int attempt = 1;; ++attempt) {
    // Built afresh for each attempt, so the signature carries the current time and not that of the
    // first try.
    auto req = SignedRequest(action, input);
    if (!req) return req.error();
    auto resp = body ? config_.transport->SendStreaming(*req, config_.limits, *body)
                     : config_.transport->Send(*req, config_.limits);
    // A transport failure is returned at once; only an answer from the service can lead to a
    // retry.
    if (!resp) return resp.error();
    if (resp->status >= 200 && resp->status < 300) return ParseResponse(service_, action, *resp);
    errors::Error err = ParseError(service_, *resp);
    if (attempt >= attempts || !Retryable(ErrorCode(err), resp->status)) return err;
    if (config_.limits.cancelled && config_.limits.cancelled()) return err;
    // Exponential back-off with jitter: about 50, 100, 200 ms.
    int base = 50 << (attempt - 1);
    // The wait is between half the base and the base: 25 to 50 ms after the first attempt, 100 to
    // 200 ms after the third.
    std::uniform_int_distribution<int> jitter(base / 2, base);
    std::this_thread::sleep_for(std::chrono::milliseconds(jitter(rng)));
  }
}

// The callback gets each page as it arrives and ends the listing without error by returning false.
// On a later error, the pages before it have already been delivered.
errors::Status Client::Paginate(const std::string& action, Json input,
                                const std::function<bool(const Json&)>& page) const {
  const auto* op = FindOperation(service_, action);
  if (!op)
    return errors::Error("InvalidAction: " + service_ + " " + action +
                         " is not in the action table");
  std::string in_token, out_token;
  if (op->contains("paging")) {
    in_token = Capitalize((*op)["paging"]["input_token"]);
    out_token = Capitalize((*op)["paging"]["output_token"]);
  }
  const auto start = std::chrono::steady_clock::now();
  std::set<std::string> seen;
  std::string sent;
  for (int pages = 1;; ++pages) {
    auto out = Call(action, input);
    if (!out) return out.error();
    if (!page(*out)) return errors::Ok();
    if (out_token.empty()) return errors::Ok();
    auto it = out->find(out_token);
    if (it == out->end() || !it->is_string() || it->get<std::string>().empty()) {
      return errors::Ok();
    }
    // Tokens A, B, B end the listing normally, while A, B, A is an error. The comparison with the
    // last token must come first, as that token is also in the set.
    std::string next = it->get<std::string>();
    // The token just sent, handed back: the service's way of saying "no more".
    if (next == sent) return errors::Ok();
    std::string listing = "paging of " + service_ + " " + action;
    // A token of an earlier page: the service is going round in a loop.
    if (!seen.insert(next).second) {
      return errors::Error(listing + " stopped: page " + std::to_string(pages) +
                           " repeats the paging token of an earlier page");
    }
    // Checked only when another page is due: with a limit of 3, a listing of exactly three pages
    // succeeds.
    if (pages >= config_.paging.max_pages) {
      return errors::Error(listing + " stopped: more than " +
                           std::to_string(config_.paging.max_pages) + " pages");
    }
    auto spent = std::chrono::steady_clock::now() - start;
    if (spent >= config_.paging.max_time) {
      return errors::Error(listing + " stopped: the listing took longer than " +
                           std::to_string(config_.paging.max_time.count()) + " ms");
    }
    sent = next;
    input[in_token] = next;
  }
}

errors::Result<Json> Client::CallAll(const std::string& action, Json input) const {
  const auto* op = FindOperation(service_, action);
  if (!op)
    return errors::Error("InvalidAction: " + service_ + " " + action +
                         " is not in the action table");
  if (!op->contains("paging")) return Call(action, input);
  std::string key = Capitalize((*op)["paging"]["result_key"]);
  std::string out_token = Capitalize((*op)["paging"]["output_token"]);
  std::optional<Json> all;
  auto st = Paginate(action, std::move(input), [&](const Json& page) {
    if (!all) {
      // The first page is kept whole, so fields outside the list have its values.
      all = page;
    } else if (page.contains(key) && page[key].is_array()) {
      if (!(*all)[key].is_array()) (*all)[key] = Json::array();
      for (const auto& item : page[key]) (*all)[key].push_back(item);
    }
    return true;
  });
  if (!st.ok()) return st.error();
  // The list is complete, so a leftover token must not suggest there is more.
  if (all->contains(out_token)) (*all)[out_token] = nullptr;
  return *all;
}

}  // namespace aws
