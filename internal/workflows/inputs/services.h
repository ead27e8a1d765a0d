// Services of the server's wiring that the workflow inputs ask: the
// environment service (an environment by id) and the cloud service of each
// provider (the environment's cloud integration and credentials for it).
//
// The wiring sets them before the first request; a request that needs one
// that is not set fails with "<name> service not set".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "internal/core/context.h"
#include "pkg/errors/error.h"

namespace internal::workflows::inputs {

/// The environment service's record of an environment.
struct EnvironmentRecord {
  uint64_t ID = 0;
  std::string Name;
  std::string Region;
  std::string CloudProvider;  ///< "aws" or "gcp"
  std::string IntegrationID;  ///< the environment's cloud integration
};

/// A cloud integration: the account (the AWS account id, or the GCP
/// project) and, for GCP, the organisation.
struct CloudIntegration {
  std::string AccountID;
  std::string GCPOrganizationID;
};

/// Credentials for an environment; for GCP the access token stands in
/// `SecretAccessKey`.
struct CloudCredentials {
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string SessionToken;
};

class IEnvironmentService {
 public:
  virtual ~IEnvironmentService() = default;
  /// The environment with that id, or an `IError`.
  virtual errors::Result<EnvironmentRecord> GetEnvironment(core::ITessaryContext& ctx,
                                                           uint64_t id) = 0;
};

class ICloudService {
 public:
  virtual ~ICloudService() = default;
  /// The integration `integration_id`, or an `IError`.
  virtual errors::Result<CloudIntegration> GetIntegration(core::ITessaryContext& ctx,
                                                          const std::string& integration_id) = 0;
  /// Credentials of the integration for the environment, or an `IError`.
  virtual errors::Result<CloudCredentials> GetCredentials(core::ITessaryContext& ctx,
                                                          const std::string& integration_id,
                                                          const EnvironmentRecord& env) = 0;
};

std::shared_ptr<IEnvironmentService> EnvironmentService();
void SetEnvironmentService(std::shared_ptr<IEnvironmentService> s);
/// The cloud service of `provider` ("aws", "gcp"); null when not set.
std::shared_ptr<ICloudService> CloudService(const std::string& provider);
void SetCloudService(const std::string& provider, std::shared_ptr<ICloudService> s);

}  // namespace internal::workflows::inputs
