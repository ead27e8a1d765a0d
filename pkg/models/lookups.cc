/*
 * Writes a caller's claims into a request context as an immutable shared record plus JSON, and
 * reads the record back.
 */
#include "pkg/models/lookups.h"

#include "pkg/models/errors.h"

namespace models {

errors::Result<std::shared_ptr<const types::XTessaryClaims>> CallerClaims(
    const webctx::Context& ctx, bool need_org) {
  std::any v = ctx.Get(types::kClaimsKey);
  // The cast matches the exact stored type, pointer to const included; anything else gives null,
  // as an empty slot does. `v` keeps the record alive meanwhile.
  const auto* claims = std::any_cast<std::shared_ptr<const types::XTessaryClaims>>(&v);
  if (claims == nullptr || *claims == nullptr) return ErrNoClaims;
  if (need_org && (*claims)->OrgID.empty()) return ErrNoClaims;
  return *claims;
}

void PutClaims(webctx::Context& ctx, const types::XTessaryClaims& claims) {
  ctx.Set(types::kClaimsKey, std::make_shared<const types::XTessaryClaims>(claims));
  ctx.Set(types::kClaimsJsonKey, types::ToJson(claims));
}

}  // namespace models
