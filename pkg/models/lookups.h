// The rows database handle and the caller's claims.
//
// The rows handle is a process-wide value the server's wiring sets before
// the first request (a handle on no database until then, so every look-up
// fails cleanly). The claims are what the server's authentication step
// stored under "claims" in the request context.
#pragma once

#include <memory>

#include "pkg/errors/error.h"
#include "pkg/rowstore/db.h"
#include "pkg/types/claims.h"
#include "pkg/webctx/context.h"

namespace models {

rowstore::DB RowsDB();
void SetRowsDB(rowstore::DB db);

/// The claims record stored under "claims"; `ErrNoClaims` when there is
/// none, or when `need_org` and it names no organisation.
errors::Result<std::shared_ptr<const types::XTessaryClaims>> CallerClaims(
    const webctx::Context& ctx, bool need_org = true);

/// Stores `claims` in `ctx` as the authentication step does: the record
/// under "claims" and its JSON text under "x-tessary-claims".
void PutClaims(webctx::Context& ctx, const types::XTessaryClaims& claims);

}  // namespace models
