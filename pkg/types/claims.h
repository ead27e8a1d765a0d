// Shared request types of the server: the caller's claims.
//
// The server's authentication step stores the claims in the framework's
// request context twice: the record (a `std::shared_ptr<const
// XTessaryClaims>`) under `kClaimsKey`, which the row look-ups read, and its
// JSON text under `kClaimsJsonKey`, which the request context reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/errors/error.h"

namespace types {

/// One role name as the claims list it.
using Role = std::string;
/// A git provider's name.
using GitProvider = std::string;

inline constexpr char kClaimsKey[] = "claims";
inline constexpr char kClaimsJsonKey[] = "x-tessary-claims";

/// The caller's claims.
struct XTessaryClaims {
  std::vector<Role> Roles;  ///< "roles"
  std::string OrgID;        ///< "organization_id": the caller's organisation
  uint64_t UserID = 0;      ///< "user_id": id of the caller's `User` row
  /// "tenant_ids": the identity provider's tenants; nothing when absent or null.
  std::optional<std::vector<std::string>> TenantIds;
};

/// The JSON text, keys in the order above ("tenant_ids" null when unset).
std::string ToJson(const XTessaryClaims& c);
/// Reads the JSON text; an error for text that is not such an object.
errors::Result<XTessaryClaims> ClaimsFromJson(const std::string& text);

}  // namespace types
