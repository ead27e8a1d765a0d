// AWS Signature Version 4: the signed "Authorization" header and the
// presigned-URL form (query parameters), over a fixed clock reading.
//
// The request's URL must already carry its path and query escaped the way
// AWS expects (escape.h). Every header present is signed except
// "user-agent", "expect" and "authorization". Non-S3 services sign the path
// escaped a second time with dot segments resolved; S3 signs it as sent and
// carries the payload hash in "x-amz-content-sha256".
//
//   aws::Credentials creds{"AKID", "SECRET", ""};
//   aws::SignV4(request, creds, "eu-west-1", "rds", clock.Now());
//
// Credentials have no text form on purpose: nothing here prints them.
#pragma once

#include <string>
#include <string_view>

#include "pkg/aws/http.h"
#include "pkg/timeutil/timestamp.h"

namespace aws {

/// Static credentials: a key pair and, for temporary keys, a session token.
struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  ///< empty for long-term keys
};

/// Adds "host", "x-amz-date", "x-amz-security-token" (with a session token)
/// and, for S3, "x-amz-content-sha256", then the "Authorization" header.
void SignV4(HttpRequest& request, const Credentials& creds, const std::string& region,
            const std::string& service, timeutil::Time now);

/// Returns the URL of `request` (a GET) with the signature in its query:
/// valid for `expires_seconds`, signing "host" and the request's headers.
std::string PresignV4(const HttpRequest& request, const Credentials& creds,
                      const std::string& region, const std::string& service, timeutil::Time now,
                      int expires_seconds);

/// Lower-case hex SHA-256 of `data`.
std::string Sha256Hex(std::string_view data);

}  // namespace aws
