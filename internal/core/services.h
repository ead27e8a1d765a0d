// Services of the server's wiring that the request context calls: the
// authentication service (API keys, tenant listing) and the user service.
// The wiring sets both before the first request; until then calls get
// "service not set" errors, which the context treats as "nothing found".
// doubles.h has recording test doubles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkg/errors/error.h"
#include "repkg/logging/logging.h"

namespace internal::core {

/// The user service's record of a user.
struct User {
  uint64_t ID = 0;         ///< "id"
  std::string Name;        ///< "name"
  std::string Email;       ///< "email"
  std::string ExternalID;  ///< "external_id": the id at the identity provider

  /// `ID` in decimal.
  std::string GetID() const { return std::to_string(ID); }
};

struct CreateTokenOptions {
  std::string UserID;          ///< "user_id": the caller's user id in decimal
  std::string OrganizationID;  ///< "organization_id"
};
/// A new API key of the platform.
struct APIKey {
  std::string KeyID;
  std::string Secret;
};
struct ListTenantsOptions {
  std::string UserID;  ///< "user_id": the user's id at the identity provider
};
struct Tenant {
  std::string ID;
  std::string Name;
};

class IAuthnService {
 public:
  virtual ~IAuthnService() = default;
  /// A new API key for the user and organisation.
  virtual errors::Result<APIKey> CreateToken(const repkg::logging::IContext& ctx,
                                             const CreateTokenOptions& options) = 0;
  /// The identity provider's tenants of a user.
  virtual errors::Result<std::vector<Tenant>> ListTenants(const repkg::logging::IContext& ctx,
                                                          const ListTenantsOptions& options) = 0;
};

class IUserService {
 public:
  virtual ~IUserService() = default;
  /// The user with that numeric id.
  virtual errors::Result<User> GetUser(const repkg::logging::IContext& ctx, uint64_t id) = 0;
};

std::shared_ptr<IAuthnService> AuthnService();
void SetAuthnService(std::shared_ptr<IAuthnService> s);
std::shared_ptr<IUserService> UserService();
void SetUserService(std::shared_ptr<IUserService> s);

}  // namespace internal::core
