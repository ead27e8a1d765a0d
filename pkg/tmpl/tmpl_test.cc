/*
 * Checks the template filler from parsing to rendered text: what is replaced, what is copied, how
 * an escape combines with pipeline functions, and the exact wording and line number of errors.
 * Upper serves as the sample pipeline function.
 */
#include "pkg/tmpl/tmpl.h"

#include <gtest/gtest.h>

namespace tmpl {
namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  // Lower-case ASCII letters sit 32 above their capitals, so 'x' (120) becomes 'X' (88); other
  // characters such as '-' stay.
  for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return out;
}

TEST(TemplateTest, FillsValuesWithOrWithoutBlanksAndLeavesOtherTextAlone) {
  // Covers an action without blanks, one with extra blanks and a function, an empty value and an
  // integer. The tail holds no "[[", so its single brackets and lone "]]" are literal text.
  auto t = Template::Parse("t",
                           "a: [[.A]]\nb: [[ .B ]]/[[  .A|up  ]]\nport: [[ .Port ]]\nimg: ${IMAGE} "
                           "[ [x] ] ]]",
                           {{"up", Upper}});
  ASSERT_TRUE(t.ok()) << t.error().Message();
  auto out = t->Render({{"A", std::string("x-y")}, {"B", std::string("")}, {"Port", 8000}});
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, "a: x-y\nb: /X-Y\nport: 8000\nimg: ${IMAGE} [ [x] ] ]]");
}

TEST(TemplateTest, EscapeAppliesToEveryValueAfterItsFunctions) {
  auto t = Template::Parse("t", "\"[[ .A | up ]]\" \"[[ .B ]]\"", {{"up", Upper}});
  ASSERT_TRUE(t.ok());
  auto escape = [](std::string_view s) {
    std::string out;
    for (char c : s) out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out;
  };
  // A becomes A"B through `up` and then gains a backslash before the quote.
  auto out = t->Render({{"A", std::string("a\"b")}, {"B", std::string("[[ .A ]]")}}, escape);
  ASSERT_TRUE(out.ok());
  // A value that looks like an action is not filled again.
  EXPECT_EQ(*out, "\"A\\\"B\" \"[[ .A ]]\"");
}

TEST(TemplateTest, MalformedTemplatesAndMissingValuesAreErrors) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"x\n[[ .A", "template: p:2: unclosed action"},
      {"[[ .A\n]]", "template: p:1: unclosed action"},
      {"ok\n\n[[ A ]]", "template: p:3: bad action \"A\": want .Name"},
      {"[[ . ]]", "template: p:1: bad action \".\": want .Name"},
      {"[[ .A.B ]]", "template: p:1: bad action \".A.B\": want .Name"},
      {"[[ .A | nope ]]", "template: p:1: function \"nope\" not defined"},
      {"[[ .A | ]]", "template: p:1: bad pipeline step \"\""},
  };
  for (const auto& c : cases) {
    // No functions are passed here, so any pipeline name is undefined.
    auto t = Template::Parse("p", c.text);
    ASSERT_FALSE(t.ok()) << c.text;
    EXPECT_EQ(t.error().Message(), c.error) << c.text;
  }
  auto t = Template::Parse("p", "a\n[[ .Missing ]]");
  ASSERT_TRUE(t.ok());
  auto out = t->Render({});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), "template: p:2: no value for .Missing");
}

}  // namespace
}  // namespace tmpl
