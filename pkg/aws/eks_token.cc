/*
 * Checks the cluster name and the static keys, picks an STS endpoint and presigns a request that
 * is not sent: its encoded URL is the token.
 */
#include "pkg/aws/eks_token.h"

#include <chrono>

#include "pkg/aws/client.h"
#include "pkg/strutil/base64.h"

namespace aws {
errors::Result<EksToken> GetEksToken(const Config& config, const std::string& cluster_id) {
  if (cluster_id.empty()) return errors::Error("ClusterID is required");
  if (config.credentials.access_key_id.empty() || config.credentials.secret_access_key.empty()) {
    return errors::Error("EmptyStaticCreds: static credentials are empty");
  }
  std::string endpoint;
  // Without a region and without either kind of override the endpoint is fixed here, and
  // ResolveEndpoint is not asked.
  if (config.region.empty() && config.endpoint_override.empty() &&
      config.service_endpoints.count("sts") == 0) {
    endpoint = "https://sts.amazonaws.com";
  } else {
    auto e = ResolveEndpoint("sts", config);
    if (!e) return e.error();
    endpoint = *e;
  }
  HttpRequest req;
  req.method = "GET";
  req.url = endpoint + "/?Action=GetCallerIdentity&Version=2011-06-15";
  // Set before PresignV4 runs, so that the signature covers the cluster name.
  req.SetHeader("x-k8s-aws-id", cluster_id);
  timeutil::Time now = config.clock->Now();
  std::string url = PresignV4(req, config.credentials, SigningRegion(config), "sts", now, 60);
  return EksToken{"k8s-aws-v1." + strutil::WebSafeBase64Escape(url),
                  now + std::chrono::minutes(14)};
}

}  // namespace aws
