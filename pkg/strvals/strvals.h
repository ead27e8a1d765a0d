// Chart-value overrides in the syntax of a chart tool's `--set` option.
//
// One text holds one or more assignments separated by commas; each assigns a
// value to a path into a tree of JSON values:
//
//   name=value                 a top-level entry
//   outer.inner=value          nested maps, made when missing
//   list[0]=a,list[2].x=b      list entries (gaps filled with null) and maps in them
//   m[1][0]=v                  nested lists
//   tags={a,b,c}               a list of scalars
//   key=a\,b  a\.b=c           a backslash takes the next character as it is
//
// The text is read by UTF-8 characters: each byte that is not part of one
// reads as U+FFFD, so every text it stores is valid UTF-8.
//
// Values are typed: "true"/"false" (any case) are booleans, "null" (any case)
// is null, "0" and decimal integers that do not start with "0" are integers,
// everything else (an empty value too) is text.
//
//   nlohmann::json values = nlohmann::json::object();
//   errors::Status st = strvals::ParseInto("image.tag=1.2,replicas=3", values);
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"

namespace strvals {

/// The largest list index an assignment may use.
inline constexpr int kMaxIndex = 65536;
/// The deepest map nesting of one dotted name.
inline constexpr int kMaxNestedNameLevel = 30;
/// The deepest list nesting of one name ("a[0][0]" is two levels).
inline constexpr int kMaxNestedListLevel = 30;

/// The most values the assignments applied with one `Budget` may build: map
/// entries, list entries (the nulls that fill a gap too: "l[65535]=1" builds
/// 65,536) and the items of "{a,b}" lists. A list is charged the room it
/// takes, 16 bytes an entry, so the lists of one budget hold at most 64 MiB.
inline constexpr std::size_t kMaxValues = std::size_t{1} << 22;

/// What the assignments of one run (every `--set` text of a command) may
/// still build. A text that would build past it fails with "the values set
/// would hold more than the maximum supported 4194304 values (...)", and so
/// does every later text given the same budget.
class Budget {
 public:
  explicit Budget(std::size_t values = kMaxValues) : limit_(values), left_(values) {}

  /// The values the budget started with.
  std::size_t limit() const { return limit_; }
  /// Takes `n` values; false, and nothing left, when fewer than `n` are.
  bool Take(std::size_t n) {
    if (n > left_) {
      left_ = 0;
      return false;
    }
    left_ -= n;
    return true;
  }

 private:
  std::size_t limit_;
  std::size_t left_;
};

/// Applies the assignments of `text`, in order, to the JSON object `values`,
/// each in place: the cost grows with the length of `text` and the size of
/// what it builds, not with the size of `values`. A malformed text fails with
/// a message that names the fault; assignments before the fault stay applied. An assignment through
/// an entry that holds a value of another kind (a map path through a text, an index into a map)
/// fails and leaves that entry alone. What it builds is taken from `budget`.
errors::Status ParseInto(std::string_view text, nlohmann::json& values, Budget& budget);
/// `ParseInto` with a budget of its own: for one text alone.
errors::Status ParseInto(std::string_view text, nlohmann::json& values);

/// What `WithoutAssignmentsTo` keeps of a list of texts.
struct KeptAssignments {
  /// The texts in order, each without its left-out assignments; one that
  /// loses nothing as it was, one that loses everything not at all.
  std::vector<std::string> texts;
  /// The runs of the left-out assignments' paths as `ParseInto` reads them
  /// (escapes taken), sorted, once each: the texts its error messages quote.
  std::vector<std::string> left_out;
};

/// `texts`, the values of a list flag in order, without the assignments
/// whose path holds a name (unescaped) that `drop` answers true for, at any
/// depth ("db.password=x" goes when "password" is dropped, and with it
/// everything it would hold); the other assignments are kept as written and
/// joined by commas. Each text is split where `ParseInto` splits it. Such a
/// flag splits its argument at every comma, also at one this syntax escapes
/// ("password=a\,b" gives "password=a\" and "b") or one inside a "{a,b}"
/// list, so what follows a left-out assignment goes with it: what the
/// texts, joined by commas, read as part of it, and then the pieces that
/// assign nothing ("b" of "password=a,b", which the parser reads as a key
/// without a value).
KeptAssignments WithoutAssignmentsTo(const std::vector<std::string>& texts,
                                     const std::function<bool(std::string_view)>& drop);

/// The same for one text: what is kept of it, joined by commas ("" when
/// nothing is). A text that loses nothing comes back unchanged, whether it
/// parses or not.
std::string WithoutAssignmentsTo(std::string_view text,
                                 const std::function<bool(std::string_view)>& drop);

}  // namespace strvals
