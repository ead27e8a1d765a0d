// The error of a failed API call.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace sdk {

/// The payload of the error of a failed call: the raw response body, the
/// message, and the decoded error model when one was declared and decoded
/// (a record, a std::string for text models, or an nlohmann::json for map
/// models). Never changed after it is made.
class GenericOpenAPIError : public errors::Payload {
 public:
  GenericOpenAPIError(std::string body, std::string error, std::any model = {})
      : body_(std::move(body)), error_(std::move(error)), model_(std::move(model)) {}

  /// The message text.
  const std::string& Error() const { return error_; }
  /// The raw response body ("" when the call failed before a response).
  const std::string& Body() const { return body_; }
  /// The decoded error model, or an empty std::any.
  const std::any& Model() const { return model_; }

  /// Wraps this payload into an error whose text is `Error()`.
  static errors::Error Make(std::string body, std::string error, std::any model = {});

 private:
  std::string body_;
  std::string error_;
  std::any model_;
};

/// The message of a failed call: the status line and, for a model that
/// offers them, its Title and " (Detail)", with outer blanks removed. No
/// model of this API has either, so the message is the status line.
std::string formatErrorMessage(std::string_view status, const std::any& model);

/// A plain error with `message` (the missing-parameter reports of the
/// operations: "body is required and must be specified").
errors::Error reportError(std::string message);

/// The text reported for a required parameter `name` that is not set.
std::string RequiredParameterMessage(std::string_view name);

}  // namespace sdk
