/*
 * Converts the caller's claims to JSON text and back. Writing puts out every key, with null for
 * unset tenants, and reading treats null like an absent key, so an unset list survives the round
 * trip.
 */
#include "pkg/types/claims.h"

#include <nlohmann/json.hpp>

namespace types {

std::string ToJson(const XTessaryClaims& c) {
  // The ordered type keeps insertion order; the plain json type would sort the keys by name.
  nlohmann::ordered_json j;
  j["roles"] = c.Roles;
  j["organization_id"] = c.OrgID;
  j["user_id"] = c.UserID;
  j["tenant_ids"] = c.TenantIds ? nlohmann::ordered_json(*c.TenantIds) : nullptr;
  return j.dump();
}

errors::Result<XTessaryClaims> ClaimsFromJson(const std::string& text) {
  // With exceptions turned off, bad syntax gives a discarded value instead of a throw. The get
  // calls below still throw on a wrong kind, hence the try block.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return errors::Error("claims are not a JSON object");
  XTessaryClaims c;
  try {
    if (auto it = j.find("roles"); it != j.end() && !it->is_null()) {
      c.Roles = it->get<std::vector<std::string>>();
    }
    if (auto it = j.find("organization_id"); it != j.end() && !it->is_null()) {
      c.OrgID = it->get<std::string>();
    }
    if (auto it = j.find("user_id"); it != j.end() && !it->is_null()) {
      // A row id: a whole number of at least zero (-1 or 7.5 is none).
      if (!it->is_number_unsigned()) {
        return errors::Error("cannot read the claims: user_id is not an unsigned integer");
      }
      // The kind check above matters because get would convert quietly: -1 would wrap to a huge id
      // and 7.5 would be cut to 7.
      c.UserID = it->get<uint64_t>();
    }
    if (auto it = j.find("tenant_ids"); it != j.end() && !it->is_null()) {
      c.TenantIds = it->get<std::vector<std::string>>();
    }
  } catch (const nlohmann::json::exception& e) {
    return errors::Error(std::string("cannot read the claims: ") + e.what());
  }
  return c;
}

}  // namespace types
