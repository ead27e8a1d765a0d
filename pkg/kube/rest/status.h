// Errors of the Kubernetes API as values callers can test.
//
// A failed call (an answer outside 2xx) becomes an `errors::Error` whose text
// is the Status message the API server sent (`secrets "x" not found`) and
// whose payload is a `StatusError` holding the Status object, its reason and
// code. An answer without a Status body gets one made from its HTTP code, as
// the API's own clients do. Errors that never reached the server (refused
// connection, cancellation) carry no payload: their reason is "".
//
//   auto s = client.CoreV1().Secrets("ns").Get(ctx, "x");
//   if (!s && kube::rest::IsNotFound(s.error())) ...create it...
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"

namespace kube::rest {

inline constexpr char kReasonNotFound[] = "NotFound";
inline constexpr char kReasonAlreadyExists[] = "AlreadyExists";
inline constexpr char kReasonConflict[] = "Conflict";
inline constexpr char kReasonInvalid[] = "Invalid";

class StatusError : public errors::Payload {
 public:
  explicit StatusError(nlohmann::json status) : status_(std::move(status)) {}
  /// The Status object ("kind": "Status", "reason", "code", "message", ...).
  const nlohmann::json& status() const { return status_; }
  std::string Reason() const;
  int Code() const;
  std::string Message() const;

 private:
  nlohmann::json status_;
};

/// An error carrying `status` (a Status object); its text is the message.
errors::Error NewStatusError(nlohmann::json status);

/// A Status object with the given parts ("status": "Failure").
nlohmann::json MakeStatus(int code, std::string_view reason, std::string_view message);

/// The error of an answer outside 2xx: its Status body when it has one,
/// else a Status made from the HTTP code and the body's text.
errors::Error ErrorFromAnswer(int code, const std::string& body);

/// The reason of an API error ("NotFound", ...); "" for other errors.
std::string ReasonOf(const errors::Error& error);
bool IsNotFound(const errors::Error& error);
bool IsAlreadyExists(const errors::Error& error);
bool IsConflict(const errors::Error& error);

}  // namespace kube::rest
