/*
 * Tests a name character by character against plain ASCII ranges, so the locale plays no part.
 */
#include "pkg/basic/names.h"

#include "pkg/errors/values.h"

namespace basic {

errors::Status CheckIfNameIsValidAndReturnError(std::string_view name) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The empty test must come first: front() needs a character.
  bool ok = !name.empty() && name.size() <= 31 && lower(name.front());
  for (std::size_t i = 1; ok && i < name.size(); ++i) ok = lower(name[i]) || digit(name[i]);
  if (!ok) return errors::ErrInvalidEnvironmentName;
  return errors::Ok();
}

}  // namespace basic
