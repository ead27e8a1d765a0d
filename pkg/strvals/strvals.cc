#include "pkg/strvals/strvals.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "pkg/strutil/go_int.h"
#include "pkg/strutil/quote.h"

namespace strvals {
namespace {

using nlohmann::json;
using strutil::EqualFold;
using strutil::Quote;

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

void Set(json& data, const std::string& key, json value) {
  if (key.empty()) return;
  data[key] = std::move(value);
}

Step SetIndex(json& list, long long index, json value) {
  if (index < 0) return Step::Error("negative " + std::to_string(index) + " index not allowed");
  if (index > kMaxIndex) {
    return Step::Error("index of " + std::to_string(index) +
                       " is greater than maximum supported index of " + std::to_string(kMaxIndex));
  }
  while (list.size() <= static_cast<std::size_t>(index)) list.push_back(nullptr);
  list[static_cast<std::size_t>(index)] = std::move(value);
  return Step::Ok();
}

// How deep the current assignment has gone: maps by dotted names (a map
// inside a list entry counts too) and lists by indexes. Both are capped, so
// that no text nests the parser deeper than its stack allows.
struct Depth {
  int names = 0;
  int lists = 0;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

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

  Run RunesUntil(std::string_view stop) {
    Run run;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (stop.find(c) != std::string_view::npos) {
        run.last = c;
        return run;
      }
      if (c == '\\') {
        if (pos_ == text_.size()) break;
        // The whole escaped character, however many bytes it takes.
        std::size_t n = RuneLength(static_cast<unsigned char>(text_[pos_]));
        run.text.append(text_.substr(pos_, n));
        pos_ += std::min(n, text_.size() - pos_);
        continue;
      }
      run.text += c;
    }
    run.eof = true;
    return run;
  }

  static std::size_t RuneLength(unsigned char lead) {
    if (lead >= 0xf0) return 4;
    if (lead >= 0xe0) return 3;
    if (lead >= 0xc0) return 2;
    return 1;
  }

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
        json list = it == data.end() ? json::array() : Take(*it, k.text);
        Step st = ListItem(list, index, depth);
        Set(data, k.text, std::move(list));
        return st;
      }
      case '=': {
        json values;
        Step st = ValList(&values);
        if (st.kind == Step::kOk) {
          Set(data, k.text, std::move(values));
          return st;
        }
        if (st.kind == Step::kEof) {
          Set(data, k.text, "");
          return st;
        }
        if (st.kind == Step::kError) return st;
        Set(data, k.text, Typed(RunesUntil(",").text));
        return Step::Ok();
      }
      case ',':
        Set(data, k.text, "");
        return Step::Error("key " + Quote(k.text) + " has no value (cannot end with ,)");
      default: {  // '.'
        if (Step st = EnterName(depth); st.kind != Step::kOk) return st;
        auto it = data.find(k.text);
        if (it != data.end() && !it->is_object()) {
          return Step::Error("unable to parse key: the value of " + Quote(k.text) +
                             " is not a map");
        }
        const bool existed = it != data.end();
        json inner = existed ? Take(*it, k.text) : json::object();
        Step st = Key(inner, depth);
        const bool empty = inner.empty();
        if (existed || !empty) Set(data, k.text, std::move(inner));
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

  Step ListItem(json& list, long long index, Depth depth) {
    if (index < 0) return Step::Error("negative " + std::to_string(index) + " index not allowed");
    Run k = RunesUntil("[.=");
    if (!k.text.empty()) {
      return Step::Error("unexpected data at end of array index: " + Quote(k.text));
    }
    if (k.eof) return Step::Eof();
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
        json* entry = index < static_cast<long long>(list.size()) && !list[index].is_null()
                          ? &list[index]
                          : nullptr;
        if (entry != nullptr && !entry->is_array()) {
          return Step::Error("unable to parse key: entry " + std::to_string(index) +
                             " is not a list");
        }
        json inner = entry != nullptr ? TakeEntry(*entry, index) : json::array();
        Step st = ListItem(inner, next, depth);
        return SetEntry(list, index, entry, std::move(inner), std::move(st));
      }
      default: {  // '.'
        if (Step st = EnterName(depth); st.kind != Step::kOk) return st;
        // An entry of another kind gives way to a map.
        json* entry = index < static_cast<long long>(list.size()) && list[index].is_object()
                          ? &list[index]
                          : nullptr;
        json inner = entry != nullptr ? TakeEntry(*entry, index) : json::object();
        Step st = Key(inner, depth);
        return SetEntry(list, index, entry, std::move(inner), std::move(st));
      }
    }
  }

  // An existing value that an assignment goes through, moved out to be
  // worked on and put back after (`Set` puts back what `key` names): a copy
  // for every assignment would make a text's cost grow with the square of
  // its length. An empty key is never set, so its value is copied.
  static json Take(json& value, const std::string& key) {
    return key.empty() ? value : std::move(value);
  }
  // The same for a list entry; one past the largest index is copied, as the
  // assignment through it fails and leaves it alone.
  static json TakeEntry(json& entry, long long index) {
    return index > kMaxIndex ? entry : std::move(entry);
  }

  // Puts `inner`, the entry an assignment went through, at `index`; `st` is
  // the assignment's outcome. An entry taken from the list (`taken`) goes
  // back, whatever the outcome. A new one stays out when the assignment
  // failed, or ended the text (`st` is kEof) naming nothing.
  static Step SetEntry(json& list, long long index, json* taken, json inner, Step st) {
    if (taken != nullptr && index <= kMaxIndex) {
      *taken = std::move(inner);
      return st;
    }
    if (st.kind == Step::kError || (st.kind == Step::kEof && inner.empty())) return st;
    if (Step set = SetIndex(list, index, std::move(inner)); set.kind != Step::kOk) return set;
    return st;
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
};

}  // namespace

std::string WithoutAssignmentsTo(std::string_view text,
                                 const std::function<bool(std::string_view)>& drop) {
  std::string kept;
  bool dropped_any = false;
  std::size_t pos = 0;
  // Moves past an escaped character: the byte after the backslash is taken
  // as it is (the bytes of a longer character that follow are never special).
  auto escaped = [&](std::string* into) {
    if (pos + 1 < text.size()) {
      if (into) *into += text[pos + 1];
      ++pos;
    }
  };
  while (pos < text.size()) {
    const std::size_t start = pos;
    bool drop_this = false;
    // The path: names split by "." and "[index]".
    std::string name;
    bool in_index = false;
    for (; pos < text.size(); ++pos) {
      char c = text[pos];
      if (c == '\\') {
        escaped(in_index ? nullptr : &name);
        continue;
      }
      if (in_index) {
        in_index = c != ']';
        continue;
      }
      if (c == '=' || c == ',') break;
      if (c == '.' || c == '[') {
        drop_this = drop_this || drop(name);
        name.clear();
        in_index = c == '[';
        continue;
      }
      name += c;
    }
    drop_this = drop_this || drop(name);
    // The value: a "{...}" list or text up to the next unescaped comma.
    if (pos < text.size() && text[pos] == '=') {
      ++pos;
      const char end = pos < text.size() && text[pos] == '{' ? '}' : ',';
      for (; pos < text.size() && text[pos] != end; ++pos) {
        if (text[pos] == '\\') escaped(nullptr);
      }
      if (end == '}' && pos < text.size()) ++pos;
    }
    const std::size_t stop = pos;
    if (pos < text.size() && text[pos] == ',') ++pos;
    if (drop_this) {
      dropped_any = true;
      continue;
    }
    if (!kept.empty()) kept += ',';
    kept.append(text.substr(start, stop - start));
  }
  return dropped_any ? kept : std::string(text);
}

errors::Status ParseInto(std::string_view text, nlohmann::json& values) {
  if (!values.is_object()) values = json::object();
  return Parser(text).Parse(values);
}

}  // namespace strvals
