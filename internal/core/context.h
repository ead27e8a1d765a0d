// The request context every server operation takes first.
//
// `WrapFrameworkContext` makes it from the HTTP framework's request context
// (pkg/webctx): it reads the caller's claims from the JSON text under
// "x-tessary-claims" (missing or undecodable claims give an empty context:
// no roles, no organisation, user id 0, tenants unknown) and draws a fresh
// request id (a version 4 UUID). The organisation row, the user record and
// the tenant list are loaded on first use; the per-request logger is made
// on first use and kept.
//
// A context belongs to its request's thread and fills its lazy members
// without locking; work handed to another thread takes a `Clone`, whose
// framework context is a detached copy (no response writer), with the same
// request id, claims, loaded organisation, user and logger, but tenants
// loaded again on first use.
//
//   auto ctx = internal::core::WrapFrameworkContext(framework_ctx);
//   ctx->Logger()->Infof("working for " + ctx->GetOrgId());
//   std::thread([c = ctx->Clone()] { ... c->GetUser() ... }).detach();
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/services.h"
#include "pkg/errors/error.h"
#include "pkg/models/rows.h"
#include "pkg/webctx/context.h"
#include "pkg/webctx/websocket.h"
#include "repkg/logging/logging.h"

namespace internal::core {

class ITessaryContext : public repkg::logging::IContext {
 public:
  /// A context over a detached copy of the framework context (see above).
  virtual std::shared_ptr<ITessaryContext> Clone() const = 0;
  /// The framework context's value for `key`; empty when absent.
  virtual std::any Get(const std::string& key) const = 0;
  /// The caller's organisation row, read once found (through the server
  /// database handle); nothing without an organisation id or a row.
  virtual std::shared_ptr<const models::Organization> GetOrg() = 0;
  virtual std::string GetOrgId() const = 0;
  /// The user id in decimal.
  virtual std::string GetStringUserId() const = 0;
  /// The caller's tenants: from the claims, or asked of the authentication
  /// service once (by the user's id at the identity provider).
  virtual std::vector<std::string> GetTenantIDs() = 0;
  /// The caller's user record, asked of the user service until found;
  /// nothing for user id 0.
  virtual std::shared_ptr<const User> GetUser() = 0;
  virtual uint64_t GetUserId() const = 0;
  /// The process-wide helm logger for this context, made on every call.
  virtual std::shared_ptr<repkg::logging::IHelmLogger> HelmLogger() = 0;
  /// The per-request logger, made on the first call and kept.
  virtual std::shared_ptr<repkg::logging::ILogger> Logger() = 0;
  virtual void Set(const std::string& key, std::any value) = 0;
  /// The caller's roles from the claims.
  virtual const std::vector<types::Role>& Roles() const = 0;
};

/// The request context over `framework` (never null).
std::shared_ptr<ITessaryContext> WrapFrameworkContext(std::shared_ptr<webctx::Context> framework);

/// The framework context inside a context made by `WrapFrameworkContext`;
/// any other implementation is a programming error that stops the process.
std::shared_ptr<webctx::Context> RetrieveWrappedFrameworkContext(const ITessaryContext& ctx);

/// Upgrades the framework context's live request to a WebSocket. The
/// origin check accepts a request without an "Origin" header and one whose
/// origin host equals the request's "Host" (without regard to case), and
/// refuses every other (then the request was answered with an HTTP error
/// status). A failure comes back with code "ISE_001".
errors::Result<std::unique_ptr<webctx::WebSocket>> Upgrade(webctx::Context& framework);

/// A fresh version 4 UUID in its 36-character text form.
std::string NewRequestId();

}  // namespace internal::core
