/*
 * Produces the texts and media type choices that need no template, for the parameter templates in
 * the header to store or return. Both selectors share one case-insensitive search, so JSON wins
 * wherever it stands in a list. They differ only without JSON: a body has one type, while an
 * answer may accept several.
 */
#include "pkg/sdk/parameters.h"

#include <cxxabi.h>

#include <cstdlib>
#include <ctime>

#include "pkg/strutil/quote.h"

namespace sdk {
namespace param_detail {

std::string Rfc3339(std::chrono::system_clock::time_point t) {
  // Floor, not truncation, keeps times before 1970 right: half a second before the epoch gives
  // 23:59:59.
  std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string TypeName(const std::type_info& t) {
  int status = 0;
  // The demangler allocates with malloc, hence std::free as deleter.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? demangled.get() : t.name();
}

std::string JsonDefaultText(const nlohmann::json& v) {
  if (v.is_null()) return "<nil>";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_float()) return strutil::GoFloatText(v.get<double>());
  // Invalid UTF-8 becomes a replacement character here; the default handler would throw.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace param_detail

namespace {
bool ContainsFold(const std::vector<std::string>& list, const char* wanted) {
  for (const auto& s : list) {
    if (strutil::EqualFold(s, wanted)) return true;
  }
  return false;
}
}  // namespace

std::string selectHeaderContentType(const std::vector<std::string>& content_types) {
  if (content_types.empty()) return "";
  if (ContainsFold(content_types, "application/json")) return "application/json";
  return content_types.front();
}

std::string selectHeaderAccept(const std::vector<std::string>& accepts) {
  if (accepts.empty()) return "";
  if (ContainsFold(accepts, "application/json")) return "application/json";
  std::string out;
  for (size_t i = 0; i < accepts.size(); ++i) {
    if (i) out += ',';
    out += accepts[i];
  }
  return out;
}

}  // namespace sdk
