// Test doubles of the wiring's services the request context calls: they
// answer from what the test set and count the calls.
//
//   auto users = std::make_shared<internal::core::FakeUserService>();
//   users->Add({7, "Ann", "ann@x", "ext-7"});
//   internal::core::SetUserService(users);
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/services.h"

namespace internal::core {

class FakeUserService : public IUserService {
 public:
  void Add(const User& u) {
    std::lock_guard lock(mu_);
    users_[u.ID] = u;
  }
  errors::Result<User> GetUser(const repkg::logging::IContext&, uint64_t id) override {
    std::lock_guard lock(mu_);
    ++calls_;
    auto it = users_.find(id);
    if (it == users_.end()) return errors::Error("user not found");
    return it->second;
  }
  int Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::map<uint64_t, User> users_;
  int calls_ = 0;
};

class FakeAuthnService : public IAuthnService {
 public:
  /// The tenants answered for a user id at the identity provider.
  void SetTenants(const std::string& external_id, std::vector<Tenant> tenants) {
    std::lock_guard lock(mu_);
    tenants_[external_id] = std::move(tenants);
  }
  errors::Result<APIKey> CreateToken(const repkg::logging::IContext&,
                                     const CreateTokenOptions& o) override {
    std::lock_guard lock(mu_);
    token_requests_.push_back(o);
    if (token_failure_) return *token_failure_;
    return APIKey{"key-" + std::to_string(token_requests_.size()), "secret"};
  }
  /// Answers every later token request with `e` (still counted); none: keys again.
  void FailTokens(std::optional<errors::Error> e) {
    std::lock_guard lock(mu_);
    token_failure_ = std::move(e);
  }
  errors::Result<std::vector<Tenant>> ListTenants(const repkg::logging::IContext&,
                                                  const ListTenantsOptions& o) override {
    std::lock_guard lock(mu_);
    tenant_requests_.push_back(o.UserID);
    return tenants_[o.UserID];
  }
  /// The identity-provider user ids the tenant listing was asked for.
  std::vector<std::string> TenantRequests() const {
    std::lock_guard lock(mu_);
    return tenant_requests_;
  }
  std::vector<CreateTokenOptions> TokenRequests() const {
    std::lock_guard lock(mu_);
    return token_requests_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<Tenant>> tenants_;
  std::vector<std::string> tenant_requests_;
  std::vector<CreateTokenOptions> token_requests_;
  std::optional<errors::Error> token_failure_;
};

}  // namespace internal::core
