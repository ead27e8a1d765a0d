// The four wire protocols, one request serializer and one answer parser
// each, driven by the service descriptions (model.h):
//   query (STS, RDS, DocumentDB, ElastiCache, ELB, ELBv2) and its EC2 variant:
//     form-encoded POST, XML answers;
//   JSON 1.1 (ECR): POST with "X-Amz-Target", JSON answers;
//   REST-JSON (EKS, Elasticsearch, MSK): members in the path, query, headers
//     and a JSON body;
//   REST-XML (S3): the same with XML answers.
// Inputs are JSON objects whose keys are the members' names with an
// upper-case first letter ("ClusterName", "Filters"); answers are ordered
// JSON in the same naming, every member of the answer's shape present in
// shape order (absent ones null), times as RFC 3339 text.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "pkg/aws/http.h"
#include "pkg/errors/error.h"

namespace aws {

using Json = nlohmann::ordered_json;

/// The deepest nesting of XML elements or JSON arrays and objects an answer
/// may have: a deeper one is refused before it is read, with an error that
/// names the service and this bound (no real answer comes near it, and the
/// readers recurse once per level).
inline constexpr std::size_t kMaxAnswerDepth = 512;

/// The unsigned request of `action` at `endpoint` ("https://host[:port]").
/// With `bucket_in_host`, an S3 bucket moves from the path to the host.
errors::Result<HttpRequest> SerializeRequest(const std::string& service, const std::string& action,
                                             const Json& input, const std::string& endpoint,
                                             bool bucket_in_host);

/// The answer of a successful (2xx) call.
errors::Result<Json> ParseResponse(const std::string& service, const std::string& action,
                                   const HttpResponse& response);

/// The service error of a failed call: code and message as the service sent them.
errors::Error ParseError(const std::string& service, const HttpResponse& response);

/// `name` with its first letter in upper case.
std::string Capitalize(std::string name);

}  // namespace aws
