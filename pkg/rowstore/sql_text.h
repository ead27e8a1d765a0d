// Condition text of the row store: SQL written in the program, never made
// at run time.
//
// A `SqlText` can only be made from a compile-time constant (its constructor
// is consteval), so outside text cannot become SQL: it has to travel as a
// bound argument. The text is checked while compiling, too: no quotes,
// semicolons, "$", backslashes or comments, and balanced parentheses, so a
// condition cannot close the parentheses it is wrapped in and reach the
// conditions around it.
//
//   db.Where("name = ? and region = ?", {name, region});   // compiles
//   std::string text = ...;
//   db.Where(text, {});                                    // does not compile
#pragma once

#include <string>
#include <string_view>

namespace rowstore {

class SqlText {
 public:
  constexpr SqlText() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): literals convert implicitly.
  consteval SqlText(const char* text) : text_(text) { Check(text_); }

  constexpr bool empty() const { return text_.empty(); }
  constexpr std::string_view view() const { return text_; }
  std::string str() const { return std::string(text_); }

 private:
  // Not constexpr: reaching it while compiling stops the compilation with
  // its name in the message.
  static void condition_text_must_hold_no_quote_semicolon_dollar_backslash_or_comment() {}
  static void condition_text_must_balance_its_parentheses() {}

  static consteval void Check(std::string_view t) {
    int depth = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      char c = t[i];
      bool next_dash = i + 1 < t.size() && t[i + 1] == '-';
      bool next_star = i + 1 < t.size() && t[i + 1] == '*';
      if (c == '\'' || c == '"' || c == ';' || c == '$' || c == '\\' || (c == '-' && next_dash) ||
          (c == '/' && next_star)) {
        condition_text_must_hold_no_quote_semicolon_dollar_backslash_or_comment();
      }
      if (c == '(') ++depth;
      if (c == ')' && --depth < 0) condition_text_must_balance_its_parentheses();
    }
    if (depth != 0) condition_text_must_balance_its_parentheses();
  }

  std::string_view text_;
};

}  // namespace rowstore
