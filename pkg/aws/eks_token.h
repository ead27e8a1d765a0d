// The bearer token of an EKS cluster's Kubernetes API: "k8s-aws-v1."
// followed by the unpadded URL-safe base64 of a presigned STS
// GetCallerIdentity URL that carries the cluster name in the signed header
// "x-k8s-aws-id". The URL is valid for 60 seconds at STS; the token is
// reported to expire 14 minutes after it was made (the server accepts it
// for 15, less a minute of clock skew).
#pragma once

#include <string>

#include "pkg/aws/config.h"
#include "pkg/errors/error.h"
#include "pkg/timeutil/timestamp.h"

namespace aws {

struct EksToken {
  std::string token;
  timeutil::Time expiration;
};

/// A token for `cluster_id` on `config`'s credentials and region (the global
/// STS endpoint when the region is empty).
errors::Result<EksToken> GetEksToken(const Config& config, const std::string& cluster_id);

}  // namespace aws
