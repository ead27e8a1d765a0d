/*
 * Makes errors that hold a service's code, message, status and request id twice, as readable text
 * and as a typed payload, and reads the code back from the payload. Retryable works on a bare code
 * and status, so it needs no error object.
 */
#include "pkg/aws/errors.h"

#include <memory>
#include <set>

namespace aws {

errors::Error MakeAwsError(std::string code, std::string message, int status,
                           std::string request_id) {
  auto p = std::make_shared<AwsError>();
  p->code = std::move(code);
  p->message = std::move(message);
  p->status = status;
  p->request_id = std::move(request_id);
  // Built from the payload's fields, because the parameters have been moved from by now.
  std::string text = p->code;
  text.append(": ").append(p->message).append("\n\tstatus code: ");
  text.append(std::to_string(status)).append(", request id: ").append(p->request_id);
  return errors::Error(std::move(text), std::move(p));
}

// An error without this payload, such as one for a failed send, gives "".
std::string ErrorCode(const errors::Error& err) {
  const auto* p = err.As<AwsError>();
  return p ? p->code : "";
}

bool Retryable(const std::string& code, int status) {
  static const std::set<std::string> throttles = {"Throttling",
                                                  "ThrottlingException",
                                                  "ThrottledException",
                                                  "RequestThrottledException",
                                                  "TooManyRequestsException",
                                                  "ProvisionedThroughputExceededException",
                                                  "TransactionInProgressException",
                                                  "RequestLimitExceeded",
                                                  "BandwidthLimitExceeded",
                                                  "LimitExceededException",
                                                  "RequestThrottled",
                                                  "SlowDown",
                                                  "PriorRequestNotComplete",
                                                  "EC2ThrottledException"};
  // Either test is enough: "Throttling" with status 400 may be retried, and so may status 503 with
  // an unknown code, while "NoSuchKey" with 404 may not.
  return throttles.count(code) > 0 || status == 429 || status >= 500;
}

}  // namespace aws
