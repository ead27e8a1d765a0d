// Request validation rules of the server.
//
// Two registries stand in for the HTTP framework's validators: the struct
// validator's tags (`StructValidator`, e.g. "enum" on enumeration fields)
// and the rule-based validator's custom rules (`RuleValidator`, e.g.
// "a_rfc_1123"). `RegisterValidations()`, run once at start-up by the
// server start-up function, adds this package's tag and rules.
//
//   auto st = DefaultRuleValidator().Check("a_rfc_1123", "name", "", json("My-App"));
//   // st.error().Message() == "The name field has validation failure. Message: a lowercase ..."
#pragma once

#include <any>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pkg/errors/error.h"

namespace repkg::validation {

/// Enumeration types of the server offer `IsValid`.
class Enum {
 public:
  virtual ~Enum() = default;
  virtual bool IsValid() const = 0;
};

/// The rule behind the tag "enum": the field (a `const Enum*` in the any)
/// passes when its `IsValid()` is true; anything else fails.
bool ValidateEnum(const std::any& field);

/// Tags of the struct validator.
class StructValidator {
 public:
  using Func = std::function<bool(const std::any& field)>;
  void RegisterValidation(const std::string& tag, Func f);
  /// Whether `field` passes the tag; an unknown tag fails.
  bool Validate(const std::string& tag, const std::any& field) const;
  bool Has(const std::string& tag) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Func> tags_;
};

/// Custom rules of the rule-based validator: each gets the field's name,
/// the rule, the message and the value, and gives no error or one with a
/// finished text.
class RuleValidator {
 public:
  using Rule =
      std::function<errors::Status(const std::string& field, const std::string& rule,
                                   const std::string& message, const nlohmann::json& value)>;
  void AddCustomRule(const std::string& name, Rule r);
  /// Runs the rule; an unknown rule is an error.
  errors::Status Check(const std::string& rule, const std::string& field,
                       const std::string& message, const nlohmann::json& value) const;
  /// The registered rule names in registration order.
  std::vector<std::string> Names() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, Rule>> rules_;
};

StructValidator& DefaultStructValidator();
RuleValidator& DefaultRuleValidator();

/// The first message of the RFC 1123 label check, or "" for a valid label
/// (lower-case letters, digits and '-', a letter or digit at both ends, at
/// most 63 characters).
std::string DNS1123LabelError(const std::string& value);
/// As above for RFC 1035 labels (which must begin with a letter).
std::string DNS1035LabelError(const std::string& value);

/// The rules "a_rfc_1123" and "a_custom_rfc_1035".
errors::Status RuleRFC1123(const std::string& field, const std::string& rule,
                           const std::string& message, const nlohmann::json& value);
errors::Status RuleCustomRFC1035(const std::string& field, const std::string& rule,
                                 const std::string& message, const nlohmann::json& value);

/// Registers the tag "enum", then the rules "a_custom_rfc_1035" and
/// "a_rfc_1123", on the default validators.
void RegisterValidations();

}  // namespace repkg::validation
