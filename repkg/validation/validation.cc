/*
 * Checks JSON strings against DNS label rules and enumeration values against their own `IsValid`,
 * both reached by name through two process-wide registries. `Check` finds a rule, which rejects
 * non-strings, runs a label check giving a message or "", and wraps that message into an error
 * naming the field. Each registry guards its table with its own mutex. `RegisterValidations` has
 * to run before lookups of its names, which fail until then.
 */
#include "repkg/validation/validation.h"

namespace repkg::validation {
namespace {

constexpr size_t kLabelMaxLength = 63;
// The custom RFC 1035 rule allows 48 bytes although its message names 32;
// callers rely on the length, so both stay as they are.
constexpr size_t kCustom1035MaxLength = 48;

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsAlnum(char c) { return IsLower(c) || (c >= '0' && c <= '9'); }

// `front()` and `back()` are undefined on an empty string, so that case returns first. "a-1"
// passes, "a-" fails at its end and "a_b" in the loop.
bool MatchesLabel(const std::string& v, bool letter_first) {
  if (v.empty()) return false;
  if (letter_first ? !IsLower(v.front()) : !IsAlnum(v.front())) return false;
  if (!IsAlnum(v.back())) return false;
  for (char c : v) {
    if (!IsAlnum(c) && c != '-') return false;
  }
  return true;
}

std::string MaxLenError(size_t n) {
  return "must be no more than " + std::to_string(n) + " characters";
}

// Gives no error when the value is a string. It has to pass before `get<std::string>()`, which
// throws on other JSON types.
errors::Status NotAString(const std::string& field, const nlohmann::json& value) {
  if (value.is_string()) return errors::Ok();
  return errors::Error("The " + field + " field must be a string");
}

errors::Status LabelFailure(const std::string& field, const std::string& message) {
  if (message.empty()) return errors::Ok();
  return errors::Error("The " + field + " field has validation failure. Message: " + message);
}

}  // namespace

bool ValidateEnum(const std::any& field) {
  // The cast needs exactly a `const Enum*` in the any, so a pointer to a derived class fails; the
  // second test catches a stored null.
  if (const auto* e = std::any_cast<const Enum*>(&field); e && *e) return (*e)->IsValid();
  return false;
}

void StructValidator::RegisterValidation(const std::string& tag, Func f) {
  std::lock_guard lock(mu_);
  tags_[tag] = std::move(f);
}

bool StructValidator::Validate(const std::string& tag, const std::any& field) const {
  std::lock_guard lock(mu_);
  auto it = tags_.find(tag);
  // The function runs under the lock, so it must not call back into this validator: `mu_` isn't
  // recursive.
  return it != tags_.end() && it->second(field);
}

bool StructValidator::Has(const std::string& tag) const {
  std::lock_guard lock(mu_);
  return tags_.count(tag) > 0;
}

void RuleValidator::AddCustomRule(const std::string& name, Rule r) {
  std::lock_guard lock(mu_);
  // Replacing in place keeps a name's position in `Names()` and lets `RegisterValidations` run
  // twice without duplicates.
  for (auto& [n, existing] : rules_) {
    if (n == name) {
      existing = std::move(r);
      return;
    }
  }
  rules_.emplace_back(name, std::move(r));
}

errors::Status RuleValidator::Check(const std::string& rule, const std::string& field,
                                    const std::string& message, const nlohmann::json& value) const {
  // Copied under the lock and called after its release, so a rule may use this validator itself.
  // It stays empty when no name matches.
  Rule found;
  {
    std::lock_guard lock(mu_);
    for (const auto& [n, r] : rules_) {
      if (n == rule) found = r;
    }
  }
  if (!found) return errors::Error("unknown validation rule \"" + rule + "\"");
  return found(field, rule, message, value);
}

std::vector<std::string> RuleValidator::Names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& r : rules_) out.push_back(r.first);
  return out;
}

StructValidator& DefaultStructValidator() {
  // Never destroyed, so the reference stays valid while other statics are torn down at exit.
  static auto* v = new StructValidator();
  return *v;
}

RuleValidator& DefaultRuleValidator() {
  static auto* v = new RuleValidator();
  return *v;
}

std::string DNS1123LabelError(const std::string& value) {
  // Length goes first and ends the check: 64 times 'A' reports only the length.
  if (value.size() > kLabelMaxLength) return MaxLenError(kLabelMaxLength);
  if (!MatchesLabel(value, false)) {
    return "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or "
           "'-', and must start and end with an alphanumeric character (e.g. 'my-name',  or "
           "'123-abc', regex used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')";
  }
  return "";
}

std::string DNS1035LabelError(const std::string& value) {
  if (value.size() > kLabelMaxLength) return MaxLenError(kLabelMaxLength);
  if (!MatchesLabel(value, true)) {
    return "a DNS-1035 label must consist of lower case alphanumeric characters or '-', start "
           "with an alphabetic character, and end with an alphanumeric character (e.g. "
           "'my-name',  or 'abc-123', regex used for validation is '[a-z]([-a-z0-9]*[a-z0-9])?')";
  }
  return "";
}

errors::Status RuleRFC1123(const std::string& field, const std::string&, const std::string&,
                           const nlohmann::json& value) {
  if (auto st = NotAString(field, value); !st.ok()) return st;
  return LabelFailure(field, DNS1123LabelError(value.get<std::string>()));
}

errors::Status RuleCustomRFC1035(const std::string& field, const std::string&, const std::string&,
                                 const nlohmann::json& value) {
  if (auto st = NotAString(field, value); !st.ok()) return st;
  const std::string text = value.get<std::string>();
  // As 48 is below 63, the length message of `DNS1035LabelError` can't come out of this rule.
  if (text.size() > kCustom1035MaxLength) {
    return errors::Error("The " + field + " field can have a max length of 32 characters");
  }
  return LabelFailure(field, DNS1035LabelError(text));
}

void RegisterValidations() {
  DefaultStructValidator().RegisterValidation("enum", ValidateEnum);
  DefaultRuleValidator().AddCustomRule("a_custom_rfc_1035", RuleCustomRFC1035);
  DefaultRuleValidator().AddCustomRule("a_rfc_1123", RuleRFC1123);
}

}  // namespace repkg::validation
