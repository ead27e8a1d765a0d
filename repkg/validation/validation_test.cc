/*
 * Pins the accepted values and exact error texts of the label rules, and which fields pass the
 * "enum" tag. The first and last tests go through the default registries, so each calls
 * `RegisterValidations` before its lookups; the middle one calls the two label functions directly.
 * The registries outlive a test, so their contents carry over when tests share a process, and
 * registering again adds no second entry.
 */
#include "repkg/validation/validation.h"

#include <gtest/gtest.h>

namespace repkg::validation {
namespace {

// Spelled out in full, double space included, so a change of wording in the checks shows up as a
// failure.
const char kMsg1123[] =
    "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', and "
    "must start and end with an alphanumeric character (e.g. 'my-name',  or '123-abc', regex "
    "used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')";
const char kMsg1035[] =
    "a DNS-1035 label must consist of lower case alphanumeric characters or '-', start with an "
    "alphabetic character, and end with an alphanumeric character (e.g. 'my-name',  or "
    "'abc-123', regex used for validation is '[a-z]([-a-z0-9]*[a-z0-9])?')";

TEST(RulesTest, LabelRulesWithTheirMessages) {
  RegisterValidations();
  auto& v = DefaultRuleValidator();
  // Compares the whole list, so another rule registered earlier in the same process would break
  // it, while a repeated `RegisterValidations` doesn't.
  EXPECT_EQ(v.Names(), (std::vector<std::string>{"a_custom_rfc_1035", "a_rfc_1123"}));
  struct Case {
    const char* rule;
    nlohmann::json value;
    std::string error;  // "" = accepted
  };
  // The custom rule turns between 48 and 49 characters, the other between 63 and 64. The values 7,
  // null and true stop at the type check, which comes before the length.
  const std::vector<Case> cases = {
      {"a_custom_rfc_1035", std::string(40, 'a'), ""},
      {"a_custom_rfc_1035", std::string(48, 'a'), ""},
      {"a_custom_rfc_1035", std::string(49, 'a'),
       "The name field can have a max length of 32 characters"},
      {"a_custom_rfc_1035", "1abc",
       std::string("The name field has validation failure. Message: ") + kMsg1035},
      {"a_custom_rfc_1035", 7, "The name field must be a string"},
      {"a_custom_rfc_1035", nullptr, "The name field must be a string"},
      {"a_custom_rfc_1035", "a", ""},
      {"a_custom_rfc_1035", "a-1", ""},
      // The length is checked before the characters.
      {"a_custom_rfc_1035", std::string(48, 'A'),
       std::string("The name field has validation failure. Message: ") + kMsg1035},
      {"a_custom_rfc_1035", std::string(49, 'A'),
       "The name field can have a max length of 32 characters"},
      {"a_custom_rfc_1035", "",
       std::string("The name field has validation failure. Message: ") + kMsg1035},
      {"a_rfc_1123", "1abc", ""},
      {"a_rfc_1123", "a", ""},
      {"a_rfc_1123", std::string(63, 'a'), ""},
      {"a_rfc_1123", "",
       std::string("The name field has validation failure. Message: ") + kMsg1123},
      {"a_rfc_1123", "a.b",
       std::string("The name field has validation failure. Message: ") + kMsg1123},
      {"a_rfc_1123", std::string(64, 'A'),
       "The name field has validation failure. Message: must be no more than 63 characters"},
      {"a_rfc_1123", true, "The name field must be a string"},
      {"a_rfc_1123", "my-app-2", ""},
      {"a_rfc_1123", "Abc",
       std::string("The name field has validation failure. Message: ") + kMsg1123},
      {"a_rfc_1123", "abc-",
       std::string("The name field has validation failure. Message: ") + kMsg1123},
      {"a_rfc_1123", std::string(64, 'a'),
       "The name field has validation failure. Message: must be no more than 63 characters"},
      {"a_rfc_1123", 7, "The name field must be a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " " + c.value.dump());
    auto st = v.Check(c.rule, "name", "", c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << st.error().Message();
    } else {
      // Leaves the test if the value was accepted, so `error()` below is read only on a failed
      // status; later cases then don't run.
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().Message(), c.error);
    }
  }
}

// Both label checks on both sides of their 63-character bound, and on each
// kind of character at each end.
TEST(RulesTest, LabelChecksOnBothSidesOfTheirBounds) {
  const std::string too_long = "must be no more than 63 characters";
  // The columns differ only where a value within the length starts with a digit: "1" plus 62
  // letters is 63 characters, valid for RFC 1123 but not for RFC 1035. With 64 times '1' both give
  // the length message.
  const struct {
    std::string value;
    std::string rfc1123;  // "" = valid
    std::string rfc1035;
  } cases[] = {
      {std::string(63, 'a'), "", ""},
      {std::string(64, 'a'), too_long, too_long},
      {"a" + std::string(61, '-') + "1", "", ""},
      {"1" + std::string(62, 'a'), "", kMsg1035},
      {std::string(64, '1'), too_long, too_long},
      {"z", "", ""},
      {"0", "", kMsg1035},
      {"-a", kMsg1123, kMsg1035},
      {"a-", kMsg1123, kMsg1035},
      {"a_b", kMsg1123, kMsg1035},
      {"aB", kMsg1123, kMsg1035},
      {"", kMsg1123, kMsg1035},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(DNS1123LabelError(c.value), c.rfc1123);
    EXPECT_EQ(DNS1035LabelError(c.value), c.rfc1035);
  }
}

struct Color : Enum {
  std::string v;
  bool IsValid() const override { return v == "red" || v == "blue"; }
};

TEST(EnumTagTest, PassesValidEnumsOnly) {
  RegisterValidations();
  auto& s = DefaultStructValidator();
  Color red;
  red.v = "red";
  Color pink;
  pink.v = "pink";
  // The cast sets the type stored in the any: a plain `&red` would be held as `Color*`, which
  // `ValidateEnum` rejects although the color is valid.
  EXPECT_TRUE(s.Validate("enum", std::any(static_cast<const Enum*>(&red))));
  EXPECT_FALSE(s.Validate("enum", std::any(static_cast<const Enum*>(&pink))));
  EXPECT_FALSE(s.Validate("enum", std::any(std::string("red"))));  // not an Enum
  // Fails at the tag lookup, before the empty any is looked at.
  EXPECT_FALSE(s.Validate("no-such-tag", std::any()));
}

}  // namespace
}  // namespace repkg::validation
