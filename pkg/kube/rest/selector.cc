/*
 * Turns a label map into a Selector whose pairs have all passed the key and value checks, and
 * renders it as text. ValidatedSelectorFromSet runs LabelKeyError and then LabelValueError on each
 * pair and stops at the first that returns text, where empty text means valid. Both checkers
 * gather their complaints in a list and join them, resting on the hand-written matchers IsName and
 * IsSubdomain.
 */
#include "pkg/kube/rest/selector.h"

#include <string_view>

namespace kube::rest {
namespace {

constexpr size_t kMaxName = 63;
constexpr size_t kMaxSubdomain = 253;
const char kNameMsg[] =
    "name part must consist of alphanumeric characters, '-', '_' or '.', and must start and end "
    "with an alphanumeric character (e.g. 'MyName',  or 'my.name',  or '123-abc', regex used for "
    "validation is '([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]')";
const char kQualifiedMsg[] =
    "a qualified name must consist of alphanumeric characters, '-', '_' or '.', and must start "
    "and end with an alphanumeric character (e.g. 'MyName',  or 'my.name',  or '123-abc', regex "
    "used for validation is '([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]') with an optional DNS "
    "subdomain prefix and '/' (e.g. 'example.com/MyName')";
const char kSubdomainMsg[] =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or "
    "'.', and must start and end with an alphanumeric character (e.g. 'example.com', regex used "
    "for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')";
const char kValueMsg[] =
    "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or "
    "'.', and must start and end with an alphanumeric character (e.g. 'MyValue',  or 'my_value',  "
    "or '12345', regex used for validation is '(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?')";

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The forms the messages name, matched by hand in one pass (a regular
// expression engine that backtracks recurses per character of the outside
// text it reads).

// ([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]
bool IsName(std::string_view s) {
  // The empty test must come first, since front() and back() are undefined on an empty view.
  // Callers that allow empty text have to test for it themselves.
  if (s.empty() || !IsAlnum(s.front()) || !IsAlnum(s.back())) return false;
  for (char c : s) {
    // Dots may repeat here, so "a..b" passes as a name though IsSubdomain rejects it.
    if (!IsAlnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// [a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*
bool IsSubdomain(std::string_view s) {
  for (std::size_t start = 0;;) {
    std::size_t dot = s.find('.', start);
    // Each round takes the text up to the next dot. "a." gives "a", then start equals the size,
    // which substr allows, and the empty label is rejected; "a..b" fails the same way in its
    // second round.
    std::string_view label = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (label.empty() || !IsLowerAlnum(label.front()) || !IsLowerAlnum(label.back())) return false;
    for (char c : label) {
      if (!IsLowerAlnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string Join(const std::vector<std::string>& errs) {
  std::string out;
  for (const auto& e : errs) out += (out.empty() ? "" : "; ") + e;
  return out;
}

// The way the API words an invalid field value.
std::string Invalid(const std::string& field, const std::string& value, const std::string& why) {
  std::string quoted = "\"";
  // Only quotes and backslashes are escaped, so a"b is shown as "a\"b"; other characters pass
  // through unchanged.
  for (char c : value) quoted += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  return field + ": Invalid value: " + quoted + "\": " + why;
}

}  // namespace

std::string LabelKeyError(const std::string& key) {
  std::vector<std::string> errs;
  std::string name = key;
  auto slash = key.find('/');
  if (slash != std::string::npos) {
    // With two slashes there is no single split into prefix and name, so this message is returned
    // alone.
    if (key.find('/', slash + 1) != std::string::npos) return kQualifiedMsg;
    std::string prefix = key.substr(0, slash);
    name = key.substr(slash + 1);
    if (prefix.empty()) {
      errs.push_back("prefix part must be non-empty");
    } else {
      // Length and form are tested independently, so one prefix can earn both messages.
      if (prefix.size() > kMaxSubdomain)
        errs.push_back("prefix part must be no more than 253 characters");
      if (!IsSubdomain(prefix)) errs.push_back(std::string("prefix part ") + kSubdomainMsg);
    }
  }
  if (name.empty()) {
    errs.push_back("name part must be non-empty");
  } else if (name.size() > kMaxName) {
    errs.push_back("name part must be no more than 63 characters");
  }
  // This also runs for an empty name, so the key "" yields two messages joined by "; ".
  if (!IsName(name)) errs.push_back(kNameMsg);
  return Join(errs);
}

std::string LabelValueError(const std::string& value) {
  std::vector<std::string> errs;
  if (value.size() > kMaxName) errs.push_back("must be no more than 63 characters");
  if (!value.empty() && !IsName(value)) errs.push_back(kValueMsg);
  return Join(errs);
}

errors::Result<Selector> ValidatedSelectorFromSet(
    const std::map<std::string, std::string>& labels) {
  Selector s;
  for (const auto& [k, v] : labels) {  // std::map: ascending key order
    // The error returns at once and drops the pairs gathered so far. A bad key is reported under
    // the field "<nil>", a bad value under its key, as in [app]: Invalid value: "-x".
    if (auto e = LabelKeyError(k); !e.empty()) return errors::Error(Invalid("<nil>", k, e));
    if (auto e = LabelValueError(v); !e.empty()) return errors::Error(Invalid("[" + k + "]", v, e));
    s.pairs_.emplace_back(k, v);
  }
  return s;
}

std::string Selector::String() const {
  std::string out;
  // Nothing is escaped: validated keys and values cannot hold "," or "=", so the text stays
  // unambiguous. An empty value keeps its "=", as in "app=web,tier=".
  for (const auto& [k, v] : pairs_) out += (out.empty() ? "" : ",") + k + "=" + v;
  return out;
}

}  // namespace kube::rest
