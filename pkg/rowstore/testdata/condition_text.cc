// Compiled by the build's checks of condition text: the case "literal" must
// compile; every other case must be refused by the compiler.
#include <string>

#include "pkg/rowstore/db.h"

namespace {

[[maybe_unused]] void Use(const rowstore::DB& db, const std::string& outside, const char* pointer) {
#if defined(CASE_literal)
  (void)db.Where("name = ? and (owner = ? or owner is null)", {outside, outside});
  (void)rowstore::Cond("name = ?", {outside});
  (void)pointer;
#elif defined(CASE_runtime_string)
  (void)db.Where(outside, {});
#elif defined(CASE_runtime_cond)
  (void)rowstore::Cond(outside, {});
#elif defined(CASE_runtime_pointer)
  (void)db.Where(pointer, {outside});
#elif defined(CASE_unbalanced)
  (void)db.Where("true) OR (true", {});
#elif defined(CASE_quote)
  (void)db.Where("name = 'a'", {});
#elif defined(CASE_semicolon)
  (void)db.Where("name = ?; DELETE FROM widgets", {outside});
#elif defined(CASE_comment)
  (void)db.Where("name = ? -- x", {outside});
#endif
}

}  // namespace
