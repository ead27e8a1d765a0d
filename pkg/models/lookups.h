// The rows database handle and the caller's claims.
//
// The rows handle is a process-wide value the server's wiring sets before
// the first request (a handle on no database until then, so every look-up
// fails cleanly). The claims are what the server's authentication step
// stored under "claims" in the request context.
#pragma once

#include <memory>
#include <string>

#include "pkg/errors/error.h"
#include "pkg/types/claims.h"
#include "pkg/webctx/context.h"

namespace models {

/// Trusted server code that looks rows up without a signed-in user (a git
/// provider's webhook, a background job). It is a type of its own, never
/// kept in or read from a request context, so no request can pose as it;
/// only the look-ups that take it skip the claims scoping, and every
/// request-driven path keeps taking the request context.
///
///   models::SystemCaller webhook("github webhook");
///   repo.GetGithubRepo(webhook, installation_account, "shop");
class SystemCaller {
 public:
  /// `who` names the server code making the look-up.
  explicit SystemCaller(std::string who) : who_(std::move(who)) {}
  const std::string& Who() const { return who_; }

 private:
  std::string who_;
};

/// The claims record stored under "claims"; `ErrNoClaims` when there is
/// none, or when `need_org` and it names no organisation.
errors::Result<std::shared_ptr<const types::XTessaryClaims>> CallerClaims(
    const webctx::Context& ctx, bool need_org = true);

/// Stores `claims` in `ctx` as the authentication step does: the record
/// under "claims" and its JSON text under "x-tessary-claims".
void PutClaims(webctx::Context& ctx, const types::XTessaryClaims& claims);

}  // namespace models
