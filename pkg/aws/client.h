// One AWS service client: serializes an action's input by the service's
// protocol, signs it (Signature Version 4), sends it within the
// configuration's time-outs, retries throttling and server errors a few
// times with a short back-off, and returns the answer as ordered JSON or the
// service's error as it came (aws::AwsError payload).
//
// The layer as a whole (pkg/aws):
//   model.h    service descriptions and the action table (data/actions.txt)
//   config.h   region, credentials, endpoints (China partition, overrides)
//   signer.h   Signature Version 4 and presigned URLs
//   protocol.h query/EC2, JSON 1.1, REST-JSON and REST-XML
//   http.h     the transport (libcurl, connect and total time-outs)
//   errors.h   service errors
//   eks_token.h the EKS bearer token
// Adding an action: a line in data/actions.txt and a run of
// tools/awsmodel/extract.py; no code per action.
//
//   aws::Client rds("rds", cfg);
//   auto out = rds.Call("DescribeDBInstances");               // one page
//   auto st = rds.Paginate("DescribeDBInstances", {}, [&](const aws::Json& page) {
//     for (const auto& i : page["DBInstances"]) ...;
//     return true;                                            // next page
//   });
#pragma once

#include <functional>
#include <string>

#include "pkg/aws/config.h"
#include "pkg/aws/protocol.h"

namespace aws {

class Client {
 public:
  /// A client of `service` (a key of the action table: "ec2", "s3", "eks" …).
  Client(std::string service, Config config);

  /// Calls `action` once with `input`.
  errors::Result<Json> Call(const std::string& action, const Json& input = Json::object()) const;
  /// As `Call`, but the answer's payload (an S3 object's bytes) goes to
  /// `body` as it arrives and is never held whole; the rest of the answer
  /// is returned. See `Transport::SendStreaming` for the time-out.
  errors::Result<Json> Call(const std::string& action, const Json& input,
                            const BodySink& body) const;

  /// Calls `action` page by page, passing each answer's paging token into the
  /// next call, until the answer carries none (or repeats the one sent);
  /// `page` returns false to stop early. The first failing call's error is
  /// returned after the pages before it were handed over. A token of an
  /// earlier page (a loop), more pages than `config().paging.max_pages` or a
  /// listing longer than `config().paging.max_time` ends it with an error.
  errors::Status Paginate(const std::string& action, Json input,
                          const std::function<bool(const Json&)>& page) const;

  /// Every page of `action` as one answer: the first page's answer with the
  /// paged list holding the items of all pages in order and the paging token
  /// cleared. Any failing page fails the whole call (no partial listing is
  /// reported as complete).
  errors::Result<Json> CallAll(const std::string& action, Json input = Json::object()) const;

  /// The signed request `Call` would send.
  errors::Result<HttpRequest> SignedRequest(const std::string& action, const Json& input) const;

  const std::string& service() const { return service_; }
  const Config& config() const { return config_; }

 private:
  errors::Result<Json> Send(const std::string& action, const Json& input,
                            const BodySink* body) const;

  std::string service_;
  Config config_;
};

/// The name the service signs with ("rds" for DocumentDB).
std::string SigningName(const std::string& service);
/// The region a request is signed for (global services sign for us-east-1).
std::string SigningRegion(const Config& config);

}  // namespace aws
