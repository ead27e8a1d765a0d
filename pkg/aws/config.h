// What a client needs to reach AWS: region, static credentials, endpoint
// and call limits, loaded the way the AWS clients do with the shared
// configuration enabled.
//
// Region: the given one; when empty, AWS_REGION, then AWS_DEFAULT_REGION,
// then the "region" of the active profile (AWS_PROFILE, else
// AWS_DEFAULT_PROFILE, else "default") in the shared config file
// (AWS_CONFIG_FILE, else ~/.aws/config). Endpoint override (tests, local
// stand-ins): AWS_ENDPOINT_URL_<SERVICE> (the service key in upper case,
// e.g. AWS_ENDPOINT_URL_EC2), then AWS_ENDPOINT_URL.
//
//   auto cfg = aws::LoadConfig("eu-west-1", {key, secret, ""});
//   aws::Client ec2("ec2", *cfg);
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "pkg/aws/http.h"
#include "pkg/aws/signer.h"
#include "pkg/config/environment.h"
#include "pkg/errors/error.h"
#include "pkg/files/disk.h"
#include "pkg/timeutil/clock.h"

namespace aws {

/// Bounds of one paged listing (`Client::Paginate`, `Client::CallAll`).
struct PagingLimits {
  /// Pages at most; a listing with more ends with an error.
  int max_pages = 1000;
  /// Time of the whole listing at most, its calls included.
  std::chrono::milliseconds max_time{std::chrono::minutes(2)};
};

struct Config {
  std::string region;
  Credentials credentials;
  /// "http(s)://host:port" for every service, or per service key.
  std::string endpoint_override;
  std::map<std::string, std::string> service_endpoints;
  /// Connect and total time-out of every call, and its cancellation.
  CallLimits limits;
  /// Tries per call for throttling and 5xx answers (1 = no retry).
  int max_attempts = 3;
  PagingLimits paging;
  std::shared_ptr<Transport> transport = DefaultTransport();
  const timeutil::Clock* clock = &timeutil::SystemClock();
};

/// The places the shared configuration is read from; the real process by
/// default.
struct SharedSources {
  const config::Environment* env = &config::ProcessEnv();
  files::Disk* disk = nullptr;  ///< nullptr: the real disk
};

/// Refuses a region that is not an AWS region name (`basic::IsAWSRegionName`:
/// a partition's prefix, a name and a number, as in "eu-west-1" or
/// "us-gov-east-1"). The region becomes part of host names, so nothing else
/// may pass. An empty region is left to the caller (it means "the default").
errors::Status CheckRegion(const std::string& region);

/// A configuration with `region` (or the shared configuration's region when
/// empty) and static `creds`. Loading fails on an unreadable config file and
/// on a region that `CheckRegion` refuses, wherever it came from.
errors::Result<Config> LoadConfig(const std::string& region, Credentials creds,
                                  const SharedSources& sources = {});

/// "https://<prefix>.<region>.amazonaws.com", ".amazonaws.com.cn" in the
/// China regions, ".amazonaws.eu" in the European Sovereign Cloud's, or the
/// configured override for the service. A region
/// `CheckRegion` refuses is refused here too, before any URL is made.
errors::Result<std::string> ResolveEndpoint(const std::string& service, const Config& config);

}  // namespace aws
