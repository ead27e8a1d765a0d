/*
 * Parses integers and booleans from text, accepting and refusing what Go's strconv does. Signed
 * strips a sign and hands the rest to Unsigned, which settles the base, accumulates digits and
 * checks underscores last. Both report a Refusal, which the public functions reduce to a bool or
 * turn into an error text. The target is written only on success, so callers may preset a default.
 */
#include "pkg/strutil/go_int.h"

#include "pkg/strutil/quote.h"

namespace strutil {
namespace {

enum class Refusal { kNone, kSyntax, kRange };

// Setting bit 0x20 lowercases ASCII letters and leaves digits alone. No other byte turns into a
// letter, so the range checks on the result are exact.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// Go's rule for "_" in a number read with base 0: only between digits, or
// right after a base prefix.
bool UnderscoreOK(std::string_view s) {
  // Holds the kind of the last character: '^' for the start, '0' for a digit, '_' for an
  // underscore, '!' for anything else.
  char saw = '^';
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';  // the prefix counts as a digit
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if ((s[i] >= '0' && s[i] <= '9') || (hex && Lower(s[i]) >= 'a' && Lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Go's ParseUint(s, base, 64): the first fault found decides, as there.
Refusal Unsigned(std::string_view s, int base, uint64_t* out) {
  if (s.empty()) return Refusal::kSyntax;
  const std::string_view whole = s;
  const bool base0 = base == 0;
  if (base0) {
    base = 10;
    // The prefixes need three characters, so "0x" falls through to octal and fails on the "x". A
    // lone "0" also gets there: nothing remains after the removal, the loop does not run and the
    // value is 0.
    if (s[0] == '0') {
      if (s.size() >= 3 && Lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else if (base < 2 || base > 36) {
    return Refusal::kSyntax;
  }
  bool underscores = false;
  uint64_t v = 0;
  for (char ch : s) {
    int d;
    if (ch == '_' && base0) {
      underscores = true;
      continue;
    } else if (ch >= '0' && ch <= '9') {
      d = ch - '0';
    } else if (Lower(ch) >= 'a' && Lower(ch) <= 'z') {
      d = Lower(ch) - 'a' + 10;
    } else {
      return Refusal::kSyntax;
    }
    if (d >= base) return Refusal::kSyntax;
    // Tested before multiplying, since the product would wrap. In base 10, 1844674407370955161 may
    // take a final 5, giving UINT64_MAX, but with a 6 the limit drops to ...160 and the text is
    // refused. Returning here leaves later characters unread, so an overflow wins over a bad
    // character after it.
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      return Refusal::kRange;
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // Takes the whole text, because an underscore straight after a prefix is legal only when the
  // prefix is seen.
  if (underscores && !UnderscoreOK(whole)) return Refusal::kSyntax;
  *out = v;
  return Refusal::kNone;
}

// Go's ParseInt(s, base, 64).
Refusal Signed(std::string_view s, int base, int64_t* out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t m;
  if (Refusal r = Unsigned(s, base, &m); r != Refusal::kNone) return r;
  constexpr uint64_t kCutoff = uint64_t{1} << 63;
  // The negative side reaches one further: 2^63 is refused as a positive but is INT64_MIN when
  // negated. The negation is done unsigned, as int64 cannot hold +2^63.
  if (negative ? m > kCutoff : m >= kCutoff) return Refusal::kRange;
  *out = negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
  return Refusal::kNone;
}

}  // namespace

bool ParseGoInt(std::string_view s, int base, int64_t* out) {
  return Signed(s, base, out) == Refusal::kNone;
}

bool ParseGoUint(std::string_view s, int base, uint64_t* out) {
  return Unsigned(s, base, out) == Refusal::kNone;
}

bool ParseGoInt(std::string_view s, int base, int64_t* out, std::string_view fn,
                std::string* error) {
  // Signed removes the sign from its own copy of the view, so the message below still quotes the
  // full text.
  Refusal r = Signed(s, base, out);
  if (r == Refusal::kNone) return true;
  if (error != nullptr) {
    *error = "strconv." + std::string(fn) + ": parsing " + Quote(s) + ": " +
             (r == Refusal::kSyntax ? "invalid syntax" : "value out of range");
  }
  return false;
}

bool GoAtoi(std::string_view s, int64_t* out, std::string* error) {
  return ParseGoInt(s, 10, out, "Atoi", error);
}

bool ParseGoBool(std::string_view s, bool* out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (auto t : kTrue) {
    // The comma expression stores the value, then returns true for "parsed"; the false list below
    // returns true as well.
    if (s == t) return *out = true, true;
  }
  for (auto f : kFalse) {
    if (s == f) return *out = false, true;
  }
  return false;
}

}  // namespace strutil
