/*
 * Builds errors that carry a Status object and reads the reason back out of them. ErrorFromAnswer
 * takes the Status from the body or makes one from the code table, and both ways end in
 * NewStatusError, which attaches it as payload. The IsNotFound family goes through ReasonOf, so it
 * tests the reason text and not the HTTP code.
 */
#include "pkg/kube/rest/status.h"

#include <memory>

#include "pkg/kube/rest/object.h"
#include "pkg/strutil/nesting.h"

namespace kube::rest {
namespace {

struct CodeReason {
  int code;
  const char* reason;
  const char* message;  // "" when the body's text serves
};

// The reasons the API's clients give answers that carry no Status.
constexpr CodeReason kCodes[] = {
    {400, "BadRequest", ""},
    {401, "Unauthorized", "the server has asked for the client to provide credentials"},
    {403, "Forbidden", ""},
    {404, "NotFound", "the server could not find the requested resource"},
    {405, "MethodNotAllowed", "the server does not allow this method on the requested resource"},
    {406, "NotAcceptable", ""},
    {409, "Conflict", "the server reported a conflict"},
    {410, "Expired", ""},
    {415, "UnsupportedMediaType", ""},
    {422, "Invalid", ""},
    {429, "TooManyRequests",
     "the server has received too many requests and has asked us to try again later"},
    {500, "InternalError", ""},
    {503, "ServiceUnavailable", "the server is currently unable to handle the request"},
    {504, "Timeout",
     "the server was unable to return a response in the time allotted, but may still be processing "
     "the request"},
};

// A missing key or a value that is not a string gives "", so a malformed Status from a server does
// not throw here.
std::string Text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::string StatusError::Reason() const { return Text(status_, "reason"); }

int StatusError::Code() const {
  auto it = status_.find("code");
  // 0 stands for a code that is absent or not an integer.
  return it != status_.end() && it->is_number_integer() ? it->get<int>() : 0;
}

std::string StatusError::Message() const { return Text(status_, "message"); }

errors::Error NewStatusError(nlohmann::json status) {
  auto payload = std::make_shared<StatusError>(std::move(status));
  // The message is copied out before the payload is moved; inside the call below, argument order
  // would be unspecified.
  std::string message = payload->Message();
  return errors::Error(std::move(message), std::move(payload));
}

nlohmann::json MakeStatus(int code, std::string_view reason, std::string_view message) {
  return {{"apiVersion", "v1"},  {"kind", "Status"},   {"metadata", nlohmann::json::object()},
          {"status", "Failure"}, {"message", message}, {"reason", reason},
          {"code", code}};
}

// Text that is too deep becomes null and text that fails to parse becomes a discarded value, as
// exceptions are turned off; neither is an object, so both fall through to the table.
errors::Error ErrorFromAnswer(int code, const std::string& body) {
  // A body nested deeper than an object may is no Status: it is not read.
  auto parsed = strutil::JsonDeeperThan(body, kMaxObjectDepth)
                    ? nlohmann::json()
                    : nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object() && Text(parsed, "kind") == "Status") {
    // A code in the body wins over the HTTP code, which only fills a gap.
    if (!parsed.contains("code")) parsed["code"] = code;
    return NewStatusError(std::move(parsed));
  }
  std::string reason = "Unknown", message;
  for (const auto& c : kCodes) {
    if (c.code == code) {
      reason = c.reason;
      message = c.message;
    }
  }
  // Reached for codes outside the table and for entries with an empty message. An empty 502 gives
  // reason "Unknown" and "unknown (502)"; a 500 with body "boom" keeps "InternalError" and quotes
  // the body, cut to 512 bytes to bound the message.
  if (message.empty()) {
    message = body.empty() ? "unknown (" + std::to_string(code) + ")"
                           : "an error on the server (\"" + body.substr(0, 512) +
                                 "\") has prevented the request from succeeding";
  }
  return NewStatusError(MakeStatus(code, reason, message));
}

std::string ReasonOf(const errors::Error& error) {
  const auto* s = error.As<StatusError>();
  // Without a StatusError payload the reason is "", which matches none of the constants below, so
  // each predicate returns false.
  return s ? s->Reason() : "";
}

bool IsNotFound(const errors::Error& error) { return ReasonOf(error) == kReasonNotFound; }
bool IsAlreadyExists(const errors::Error& error) { return ReasonOf(error) == kReasonAlreadyExists; }
bool IsConflict(const errors::Error& error) { return ReasonOf(error) == kReasonConflict; }

}  // namespace kube::rest
