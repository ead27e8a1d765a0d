// AWS service errors as values: the code and message the service returned,
// the HTTP status and the request id, carried as the payload of an
// `errors::Error` whose text reads "Code: Message" followed by the status
// and request id, as the AWS clients print it.
#pragma once

#include <string>

#include "pkg/errors/error.h"

namespace aws {

struct AwsError : errors::Payload {
  std::string code;
  std::string message;
  int status = 0;
  std::string request_id;
};

/// An error carrying an `AwsError` payload.
errors::Error MakeAwsError(std::string code, std::string message, int status,
                           std::string request_id);
/// The service's error code of `err`, "" when it is not a service error.
std::string ErrorCode(const errors::Error& err);
/// Whether a call that failed with `code` and `status` may be tried again.
bool Retryable(const std::string& code, int status);

}  // namespace aws
