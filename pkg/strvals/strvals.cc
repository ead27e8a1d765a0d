#include "pkg/strvals/strvals.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/strutil/go_int.h"
#include "pkg/strutil/quote.h"

namespace strvals {
namespace {

using nlohmann::json;
using strutil::EqualFold;
using strutil::Quote;

// Appends the character of `text` at `pos` to `out` and moves past it: a
// byte that is not part of a UTF-8 character as U+FFFD.
void TakeChar(std::string_view text, std::size_t& pos, std::string& out) {
  std::size_t n = strutil::Utf8CharLength(text, pos);
  if (n == 0) {
    out += "\xef\xbf\xbd";
    ++pos;
    return;
  }
  out.append(text.substr(pos, n));
  pos += n;
}

// The outcome of one step: done, the end of the text, or a fault.
struct Step {
  enum Kind { kOk, kEof, kError, kNotList };
  Kind kind = kOk;
  std::string message;

  static Step Ok() { return {}; }
  static Step Eof() { return {kEof, {}}; }
  static Step NotList() { return {kNotList, {}}; }
  static Step Error(std::string m) { return {kError, std::move(m)}; }
};

// The typed value of an assigned text.
json Typed(const std::string& v) {
  if (EqualFold(v, "true")) return true;
  if (EqualFold(v, "false")) return false;
  if (EqualFold(v, "null")) return nullptr;
  if (v == "0") return 0;
  // A leading zero keeps the text ("0123" is not a number).
  std::int64_t n = 0;
  if (!v.empty() && v[0] != '0' && strutil::ParseGoInt(v, 10, &n)) return n;
  return v;
}

Step IndexError(long long index) {
  if (index < 0) return Step::Error("negative " + std::to_string(index) + " index not allowed");
  return Step::Error("index of " + std::to_string(index) +
                     " is greater than maximum supported index of " + std::to_string(kMaxIndex));
}

// How deep the current assignment has gone: maps by dotted names (a map
// inside a list entry counts too) and lists by indexes. Both are capped, so
// that no text nests the parser deeper than its stack allows.
struct Depth {
  int names = 0;
  int lists = 0;
};

// Every assignment changes the tree in place, so a text costs what it reads
// and builds, however large the tree already is; what it builds is charged to
// the run's budget before it is built.
class Parser {
 public:
  Parser(std::string_view text, Budget& budget) : text_(text), budget_(budget) {}

  errors::Status Parse(json& data) {
    for (;;) {
      Step st = Key(data, Depth{});
      if (st.kind == Step::kOk) continue;
      if (st.kind == Step::kEof) return errors::Ok();
      return errors::Error(st.message);
    }
  }

 private:
  // Text up to (not including) the first unescaped character of `stop`,
  // which is consumed and given in `last`; `eof` when the text ran out.
  struct Run {
    std::string text;
    char last = 0;
    bool eof = false;
  };

  // The text is read by characters: a byte that is not part of a UTF-8
  // character reads as U+FFFD, and a backslash takes the one character after
  // it as it is.
  Run RunesUntil(std::string_view stop) {
    Run run;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (static_cast<unsigned char>(c) >= 0x80) {
        AppendChar(run.text);
        continue;
      }
      ++pos_;
      if (stop.find(c) != std::string_view::npos) {
        run.last = c;
        return run;
      }
      if (c == '\\') {
        if (pos_ == text_.size()) break;
        AppendChar(run.text);
        continue;
      }
      run.text += c;
    }
    run.eof = true;
    return run;
  }

  // Takes `n` values from the budget, or fails naming it when less is left.
  Step Charge(std::size_t n) {
    if (budget_.Take(n)) return Step::Ok();
    return Step::Error("the values set would hold more than the maximum supported " +
                       std::to_string(budget_.limit()) +
                       " values (list entries count, the nulls that fill a gap too)");
  }

  // Sets `key` of the map `data`; a new key is charged.
  Step Set(json& data, const std::string& key, json value) {
    if (key.empty()) return Step::Ok();
    auto& entries = data.get_ref<json::object_t&>();
    auto it = entries.lower_bound(key);
    if (it != entries.end() && it->first == key) {
      it->second = std::move(value);
      return Step::Ok();
    }
    if (Step st = Charge(1); st.kind != Step::kOk) return st;
    entries.emplace_hint(it, key, std::move(value));
    return Step::Ok();
  }

  // Grows `list` to `size` entries, gaps null. What is charged is the room
  // the list takes (at most kMaxIndex + 1 entries; doubling for a list that
  // grows an entry at a time), so the budget bounds the memory itself.
  Step GrowTo(json& list, std::size_t size) {
    auto& entries = list.get_ref<json::array_t&>();
    if (entries.size() >= size) return Step::Ok();
    if (size > entries.capacity()) {
      const std::size_t most = static_cast<std::size_t>(kMaxIndex) + 1;
      const std::size_t room = std::max(size, std::min(2 * entries.capacity(), most));
      if (Step st = Charge(room - entries.capacity()); st.kind != Step::kOk) return st;
      entries.reserve(room);
    }
    entries.resize(size);
    return Step::Ok();
  }

  Step SetIndex(json& list, long long index, json value) {
    if (index < 0 || index > kMaxIndex) return IndexError(index);
    if (Step st = GrowTo(list, static_cast<std::size_t>(index) + 1); st.kind != Step::kOk) {
      return st;
    }
    list[static_cast<std::size_t>(index)] = std::move(value);
    return Step::Ok();
  }

  // Appends the character at the read position and moves past it.
  void AppendChar(std::string& out) { TakeChar(text_, pos_, out); }

  Step Key(json& data, Depth depth) {
    Run k = RunesUntil("=[,.");
    if (k.eof) {
      if (k.text.empty()) return Step::Eof();
      return Step::Error("key " + Quote(k.text) + " has no value");
    }
    switch (k.last) {
      case '[': {
        long long index = 0;
        if (Step st = KeyIndex(&index); st.kind != Step::kOk) return st;
        auto it = data.find(k.text);
        if (it != data.end() && !it->is_array()) {
          return Step::Error("unable to parse key: the value of " + Quote(k.text) +
                             " is not a list");
        }
        if (Step st = EnterList(depth); st.kind != Step::kOk) return st;
        // The list stays, even empty, whatever the rest of the assignment
        // holds; an empty name is never set.
        if (it == data.end() && !k.text.empty()) {
          if (Step st = Charge(1); st.kind != Step::kOk) return st;
        }
        json scratch;
        json& list = k.text.empty()     ? (scratch = json::array())
                     : it != data.end() ? *it
                                        : (data[k.text] = json::array());
        return ListItem(list, index, depth);
      }
      case '=': {
        json values;
        Step st = ValList(&values);
        if (st.kind == Step::kOk) return Set(data, k.text, std::move(values));
        if (st.kind == Step::kEof) {
          Step set = Set(data, k.text, "");
          return set.kind == Step::kOk ? st : set;
        }
        if (st.kind == Step::kError) return st;
        return Set(data, k.text, Typed(RunesUntil(",").text));
      }
      case ',': {
        Step set = Set(data, k.text, "");
        if (set.kind != Step::kOk) return set;
        return Step::Error("key " + Quote(k.text) + " has no value (cannot end with ,)");
      }
      default: {  // '.'
        if (Step st = EnterName(depth); st.kind != Step::kOk) return st;
        auto it = data.find(k.text);
        if (it != data.end() && !it->is_object()) {
          return Step::Error("unable to parse key: the value of " + Quote(k.text) +
                             " is not a map");
        }
        const bool existed = it != data.end();
        if (!existed && !k.text.empty()) {
          if (Step st = Charge(1); st.kind != Step::kOk) return st;
        }
        json scratch;
        json& inner = k.text.empty() ? (scratch = json::object())
                      : existed      ? *it
                                     : (data[k.text] = json::object());
        Step st = Key(inner, depth);
        // A map this assignment made stays only when something went into it.
        const bool empty = inner.empty() && (!existed || it->empty());
        if (inner.empty() && !existed && !k.text.empty()) data.erase(k.text);
        if (st.kind == Step::kOk && empty) {
          return Step::Error("key map " + Quote(k.text) + " has no value");
        }
        return st;
      }
    }
  }

  // The index between "[" (already read) and "]".
  Step KeyIndex(long long* index) {
    Run run = RunesUntil("]");
    if (run.eof) return Step::Error("error parsing index: EOF");
    std::int64_t n = 0;
    std::string error;
    if (!strutil::GoAtoi(run.text, &n, &error)) return Step::Error("error parsing index: " + error);
    *index = n;
    return Step::Ok();
  }

  static Step EnterName(Depth& depth) {
    if (++depth.names > kMaxNestedNameLevel) {
      return Step::Error(
          "value name nested level is greater than maximum supported nested level of " +
          std::to_string(kMaxNestedNameLevel));
    }
    return Step::Ok();
  }
  static Step EnterList(Depth& depth) {
    if (++depth.lists > kMaxNestedListLevel) {
      return Step::Error("list nested level is greater than maximum supported nested level of " +
                         std::to_string(kMaxNestedListLevel));
    }
    return Step::Ok();
  }

  // Entry `index` of `list` made ready for a nested list (`want_list`) or
  // map: the list grows to hold it, and an entry of another kind gives way to
  // an empty one. A failing assignment puts back what it found (`Restore`).
  struct Slot {
    json& list;
    std::size_t old_size;
    std::size_t index;
    std::optional<json> replaced;

    void Restore() {
      if (replaced) list[index] = std::move(*replaced);
      if (list.size() > old_size) list.get_ref<json::array_t&>().resize(old_size);
    }
  };
  Step Prepare(json& list, long long index, bool want_list, std::optional<Slot>* out) {
    Slot slot{list, list.size(), static_cast<std::size_t>(index), std::nullopt};
    if (Step st = GrowTo(list, slot.index + 1); st.kind != Step::kOk) return st;
    json& entry = list[slot.index];
    if (want_list ? !entry.is_array() : !entry.is_object()) {
      slot.replaced = std::move(entry);
      entry = want_list ? json::array() : json::object();
    }
    out->emplace(std::move(slot));
    return Step::Ok();
  }

  // Whether an assignment through `entry` set nothing: it failed, or it
  // ended the text (kEof) naming nothing. One that ends the text with a
  // value ("l[0].n=") has set it.
  static bool Failed(const Step& st, const json& entry) {
    return st.kind == Step::kError || (st.kind == Step::kEof && entry.empty());
  }

  Step ListItem(json& list, long long index, Depth depth) {
    if (index < 0) return Step::Error("negative " + std::to_string(index) + " index not allowed");
    Run k = RunesUntil("[.=");
    if (!k.text.empty()) {
      return Step::Error("unexpected data at end of array index: " + Quote(k.text));
    }
    if (k.eof) return Step::Eof();
    const bool present = index < static_cast<long long>(list.size());
    switch (k.last) {
      case '=': {
        json values;
        Step st = ValList(&values);
        if (st.kind == Step::kOk) return SetIndex(list, index, std::move(values));
        if (st.kind == Step::kEof) return SetIndex(list, index, "");
        if (st.kind == Step::kError) return st;
        return SetIndex(list, index, Typed(RunesUntil(",").text));
      }
      case '[': {
        long long next = 0;
        if (Step st = KeyIndex(&next); st.kind != Step::kOk) return st;
        if (Step st = EnterList(depth); st.kind != Step::kOk) return st;
        if (present && !list[index].is_null() && !list[index].is_array()) {
          return Step::Error("unable to parse key: entry " + std::to_string(index) +
                             " is not a list");
        }
        if (index > kMaxIndex) {
          // Read to the end of the assignment: a fault in it comes first.
          json inner = present && !list[index].is_null() ? list[index] : json::array();
          if (Step st = ListItem(inner, next, depth); st.kind != Step::kOk) return st;
          return SetIndex(list, index, std::move(inner));
        }
        std::optional<Slot> slot;
        if (Step st = Prepare(list, index, /*want_list=*/true, &slot); st.kind != Step::kOk) {
          return st;
        }
        Step st = ListItem(list[slot->index], next, depth);
        if (Failed(st, list[slot->index])) slot->Restore();
        return st;
      }
      default: {  // '.'
        if (Step st = EnterName(depth); st.kind != Step::kOk) return st;
        if (index > kMaxIndex) {
          json inner = present && list[index].is_object() ? list[index] : json::object();
          if (Step st = Key(inner, depth); st.kind != Step::kOk) return st;
          return SetIndex(list, index, std::move(inner));
        }
        // An entry of another kind gives way to a map.
        std::optional<Slot> slot;
        if (Step st = Prepare(list, index, /*want_list=*/false, &slot); st.kind != Step::kOk) {
          return st;
        }
        Step st = Key(list[slot->index], depth);
        if (Failed(st, list[slot->index])) slot->Restore();
        return st;
      }
    }
  }

  // A "{a,b}" list at the read position; kNotList (nothing consumed) when
  // the value does not start with "{".
  Step ValList(json* out) {
    if (pos_ == text_.size()) return Step::Eof();
    if (text_[pos_] != '{') return Step::NotList();
    ++pos_;
    *out = json::array();
    for (;;) {
      Run item = RunesUntil(",}");
      if (item.eof) return Step::Error("list must terminate with '}'");
      if (Step st = Charge(1); st.kind != Step::kOk) return st;
      out->push_back(Typed(item.text));
      if (item.last == '}') {
        // A comma after the list ends this assignment.
        if (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
        return Step::Ok();
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Budget& budget_;
};

}  // namespace

namespace {

// One assignment of a text, split where the parser splits: [start, stop),
// without the comma after it.
struct Piece {
  std::size_t start = 0;
  std::size_t stop = 0;
  bool dropped = false;  // a name on its path is dropped
  bool assigns = false;  // its path ends in "=" (without, the parser finds no value)
  // The runs of its path as the parser reads them, escapes taken: what its
  // error messages quote.
  std::vector<std::string> words;
};

// The assignments of `text`. The path is read as `Parser` reads it: a name
// up to one of "=[,.", an index up to "]", after an index up to one of
// "[.=" (a comma there is data, not the end); the value is a "{...}" list or
// text up to the next unescaped comma.
std::vector<Piece> Pieces(std::string_view text,
                          const std::function<bool(std::string_view)>& drop) {
  std::vector<Piece> pieces;
  std::size_t pos = 0;
  while (pos < text.size()) {
    Piece piece;
    piece.start = pos;
    enum class Part { kName, kIndex, kAfterIndex } part = Part::kName;
    std::string run;
    // Ends the run being read: names (and what follows an index) are judged.
    auto end_run = [&] {
      if (part != Part::kIndex) piece.dropped = piece.dropped || drop(run);
      piece.words.push_back(std::move(run));
      run.clear();
    };
    for (;;) {
      if (pos == text.size()) {
        end_run();
        break;
      }
      const char c = text[pos];
      if (c == '\\') {
        if (++pos < text.size()) TakeChar(text, pos, run);
        continue;
      }
      if (static_cast<unsigned char>(c) >= 0x80) {
        TakeChar(text, pos, run);
        continue;
      }
      const std::string_view stops = part == Part::kName    ? "=[,."
                                     : part == Part::kIndex ? "]"
                                                            : "[.=";
      if (stops.find(c) == std::string_view::npos) {
        run += c;
        ++pos;
        continue;
      }
      end_run();
      if (c == ',') break;
      ++pos;
      if (c == '=') {
        piece.assigns = true;
        break;
      }
      part = c == '[' ? Part::kIndex : c == ']' ? Part::kAfterIndex : Part::kName;
    }
    if (piece.assigns) {
      // The value: a "{...}" list or text up to the next unescaped comma.
      const char end = pos < text.size() && text[pos] == '{' ? '}' : ',';
      for (; pos < text.size() && text[pos] != end; ++pos) {
        if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
      }
      if (end == '}' && pos < text.size()) ++pos;
    }
    piece.stop = pos;
    if (pos < text.size() && text[pos] == ',') ++pos;
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace

KeptAssignments WithoutAssignmentsTo(const std::vector<std::string>& texts,
                                     const std::function<bool(std::string_view)>& drop) {
  // The texts as the one argument they may have been split from.
  std::string joined;
  std::vector<std::size_t> offsets;
  for (const std::string& text : texts) {
    if (!offsets.empty()) joined += ',';
    offsets.push_back(joined.size());
    joined += text;
  }
  std::vector<std::pair<std::size_t, std::size_t>> dropped_spans;
  for (const Piece& p : Pieces(joined, drop)) {
    if (p.dropped) dropped_spans.emplace_back(p.start, p.stop);
  }
  auto in_dropped_span = [&](std::size_t start, std::size_t stop) {
    for (const auto& [a, b] : dropped_spans) {
      if (start < b && a < stop) return true;
    }
    return false;
  };

  KeptAssignments out;
  // Whether the pieces since the last assignment kept were left out: what
  // assigns nothing after them is the rest of their value ("y" of
  // "password=x,y").
  bool after_left_out = false;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    std::string kept;
    bool lost = false;
    for (Piece& p : Pieces(text, drop)) {
      const bool left_out = p.dropped ||
                            in_dropped_span(offsets[i] + p.start, offsets[i] + p.stop) ||
                            (after_left_out && !p.assigns);
      if (left_out) {
        after_left_out = true;
        lost = true;
        for (std::string& w : p.words) {
          if (!w.empty()) out.left_out.push_back(std::move(w));
        }
        continue;
      }
      after_left_out = false;
      if (!kept.empty()) kept += ',';
      kept.append(text, p.start, p.stop - p.start);
    }
    if (!lost) {
      out.texts.push_back(text);
    } else if (!kept.empty()) {
      out.texts.push_back(std::move(kept));
    }
  }
  std::sort(out.left_out.begin(), out.left_out.end());
  out.left_out.erase(std::unique(out.left_out.begin(), out.left_out.end()), out.left_out.end());
  return out;
}

std::string WithoutAssignmentsTo(std::string_view text,
                                 const std::function<bool(std::string_view)>& drop) {
  KeptAssignments kept = WithoutAssignmentsTo(std::vector<std::string>{std::string(text)}, drop);
  return kept.texts.empty() ? std::string() : std::move(kept.texts.front());
}

errors::Status ParseInto(std::string_view text, nlohmann::json& values, Budget& budget) {
  if (!values.is_object()) values = json::object();
  return Parser(text, budget).Parse(values);
}

errors::Status ParseInto(std::string_view text, nlohmann::json& values) {
  Budget budget;
  return ParseInto(text, values, budget);
}

}  // namespace strvals
