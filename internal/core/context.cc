/*
 * Wraps a framework context in an object that adds the caller's identity and loads further records
 * on demand. WrapFrameworkContext builds the object with a new request id and then copies the
 * claims into it; the getters answer from those copies and go to the database or a service only
 * for what is still unset. GetTenantIDs goes through GetUser, because the tenant query needs the
 * user's external id. Loaded records are held as shared pointers to const, so a clone can share
 * them with its source.
 */
#include "internal/core/context.h"

#include <uuid/uuid.h>

#include <cstdio>
#include <cstdlib>

#include "repkg/db/model.h"
#include "repkg/ierror/ierror.h"

namespace internal::core {
namespace {

class TessaryContext : public ITessaryContext {
 public:
  TessaryContext(std::shared_ptr<webctx::Context> fw, std::string request_id)
      : fw_(std::move(fw)), request_id_(std::move(request_id)) {}

  void FillFromClaims() {
    std::any raw = fw_->Get(types::kClaimsJsonKey);
    // The pointer form of any_cast gives null for an absent value or one of another type, where
    // the value form would throw.
    const auto* text = std::any_cast<std::string>(&raw);
    if (text == nullptr) return;
    auto claims = types::ClaimsFromJson(*text);
    // Nothing is assigned before the decode has succeeded, so bad claims leave every field at its
    // default.
    if (!claims) return;
    roles_ = claims->Roles;
    org_id_ = claims->OrgID;
    user_id_ = claims->UserID;
    tenant_ids_ = claims->TenantIds;
  }

  // Roles and ids are copied from the members, not read from the claims again. tenant_ids_ is left
  // out, which makes the clone ask for tenants even when the claims had named them.
  std::shared_ptr<ITessaryContext> Clone() const override {
    auto c = std::make_shared<TessaryContext>(fw_->Copy(), request_id_);
    c->roles_ = roles_;
    c->org_id_ = org_id_;
    c->org_ = org_;
    c->user_id_ = user_id_;
    c->user_ = user_;
    c->logger_ = logger_;
    return c;
  }

  std::optional<timeutil::Time> Deadline() const override { return fw_->Deadline(); }
  bool Done() const override { return fw_->Done(); }
  errors::Status Err() const override { return fw_->Err(); }
  std::any Get(const std::string& key) const override { return fw_->Get(key); }
  std::any Value(const std::string& key) const override { return fw_->Get(key); }
  void Set(const std::string& key, std::any value) override { fw_->Set(key, std::move(value)); }

  std::shared_ptr<const models::Organization> GetOrg() override {
    if (org_ || org_id_.empty()) return org_;
    models::Organization row;
    auto st = repkg::db::ServerDB().Where("organization_id = ?", {org_id_}).First(row);
    // A failed read leaves org_ null, so the next call queries again.
    if (st.ok()) org_ = std::make_shared<const models::Organization>(std::move(row));
    return org_;
  }
  std::string GetOrgId() const override { return org_id_; }

  std::map<std::string, std::string> GetRequestContext() const override {
    return {{"UserId", std::to_string(user_id_)}, {"OrgId", org_id_}, {"RequestId", request_id_}};
  }
  std::string GetStringUserId() const override { return std::to_string(user_id_); }

  std::vector<std::string> GetTenantIDs() override {
    if (tenant_ids_) return *tenant_ids_;
    // Set to an empty list before asking, so a missing user or a failed ListTenants is remembered
    // as no tenants and is not retried.
    tenant_ids_.emplace();
    auto user = GetUser();
    if (!user) return *tenant_ids_;
    auto tenants = AuthnService()->ListTenants(*this, ListTenantsOptions{user->ExternalID});
    if (tenants) {
      for (const Tenant& t : *tenants) tenant_ids_->push_back(t.ID);
    }
    return *tenant_ids_;
  }

  std::shared_ptr<const User> GetUser() override {
    if (user_ || user_id_ == 0) return user_;
    auto got = UserService()->GetUser(*this, user_id_);
    if (got) user_ = std::make_shared<const User>(std::move(*got));
    return user_;
  }
  uint64_t GetUserId() const override { return user_id_; }

  std::shared_ptr<repkg::logging::IHelmLogger> HelmLogger() override {
    return repkg::logging::HelmLogger()->With(*this);
  }
  std::shared_ptr<repkg::logging::ILogger> Logger() override {
    if (!logger_) logger_ = repkg::logging::ServerLogger()->With(*this);
    return logger_;
  }
  // The reference is into this object and is valid only while the context lives.
  const std::vector<types::Role>& Roles() const override { return roles_; }

  const std::shared_ptr<webctx::Context>& framework() const { return fw_; }

 private:
  std::shared_ptr<webctx::Context> fw_;
  std::string request_id_;
  // Unset means not known yet; an empty list is an answer and stops further asking.
  std::optional<std::vector<std::string>> tenant_ids_;
  std::vector<types::Role> roles_;
  std::string org_id_;
  std::shared_ptr<const models::Organization> org_;
  uint64_t user_id_ = 0;
  std::shared_ptr<const User> user_;
  std::shared_ptr<repkg::logging::ILogger> logger_;
};

}  // namespace

std::string NewRequestId() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters and the terminating null.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::shared_ptr<ITessaryContext> WrapFrameworkContext(std::shared_ptr<webctx::Context> framework) {
  // A null framework becomes an empty context, so the members can use fw_ without a check.
  if (!framework) framework = std::make_shared<webctx::BasicContext>();
  auto ctx = std::make_shared<TessaryContext>(std::move(framework), NewRequestId());
  ctx->FillFromClaims();
  return ctx;
}

std::shared_ptr<webctx::Context> RetrieveWrappedFrameworkContext(const ITessaryContext& ctx) {
  // The framework accessor is not part of the interface, so the concrete class has to be recovered
  // first.
  const auto* own = dynamic_cast<const TessaryContext*>(&ctx);
  if (own == nullptr) {
    std::fprintf(stderr, "the request context was not made by WrapFrameworkContext\n");
    std::abort();
  }
  return own->framework();
}

errors::Result<std::unique_ptr<webctx::WebSocket>> Upgrade(webctx::Context& framework) {
  // Built on the first call and shared by later ones; the language makes this initialisation
  // thread-safe.
  static const webctx::Upgrader upgrader(webctx::SameOriginOrNone);
  auto ws = upgrader.Upgrade(framework);
  if (!ws) return repkg::ierror::Wrap(ws.error());
  return ws;
}

}  // namespace internal::core
