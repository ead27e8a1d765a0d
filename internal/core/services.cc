#include "internal/core/services.h"

#include <mutex>

namespace internal::core {
namespace {

const errors::Error ErrNotSet("service not set");

class UnsetAuthn : public IAuthnService {
 public:
  errors::Result<APIKey> CreateToken(const repkg::logging::IContext&,
                                     const CreateTokenOptions&) override {
    return ErrNotSet;
  }
  errors::Result<std::vector<Tenant>> ListTenants(const repkg::logging::IContext&,
                                                  const ListTenantsOptions&) override {
    return ErrNotSet;
  }
};

class UnsetUsers : public IUserService {
 public:
  errors::Result<User> GetUser(const repkg::logging::IContext&, uint64_t) override {
    return ErrNotSet;
  }
};

std::mutex mu;
std::shared_ptr<IAuthnService>& AuthnSlot() {
  // Allocated once and not deleted, so the slot still exists while other static objects are
  // destroyed.
  static auto* s = new std::shared_ptr<IAuthnService>(std::make_shared<UnsetAuthn>());
  return *s;
}
std::shared_ptr<IUserService>& UserSlot() {
  static auto* s = new std::shared_ptr<IUserService>(std::make_shared<UnsetUsers>());
  return *s;
}

}  // namespace

std::shared_ptr<IAuthnService> AuthnService() {
  std::lock_guard lock(mu);
  // The returned copy shares ownership, so a replaced service lives on until its current callers
  // finish.
  return AuthnSlot();
}
void SetAuthnService(std::shared_ptr<IAuthnService> s) {
  std::lock_guard lock(mu);
  AuthnSlot() = s ? std::move(s) : std::make_shared<UnsetAuthn>();
}
std::shared_ptr<IUserService> UserService() {
  std::lock_guard lock(mu);
  return UserSlot();
}
void SetUserService(std::shared_ptr<IUserService> s) {
  std::lock_guard lock(mu);
  UserSlot() = s ? std::move(s) : std::make_shared<UnsetUsers>();
}

}  // namespace internal::core
