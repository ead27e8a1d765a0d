/*
 * Binds named flags to variables owned by the caller, fills them from argument lists and prints
 * their help text. The declaring methods of FlagSet write the default to the target, wrap its
 * address in a Value and store a shared Flag. Parse splits arguments into flags and positionals,
 * finds the flag by name or letter, and passes the text through Flag::Set to Value::Set, which
 * converts it and writes to the target. Targets are held as raw pointers, so they must outlive the
 * flags. The target must hold its default before the Flag is built, which records it as text.
 */
#include "pkg/command/flag.h"

#include <algorithm>
#include <string_view>

#include "pkg/command/text.h"
#include "pkg/strutil/go_int.h"
#include "pkg/strutil/quote.h"

namespace command {
namespace {

// The byte `b` as Go's %q writes a byte: a character literal, escaped as a
// quoted text is but for the quotes themselves; a byte of 0x80 and above
// stands for the character of that number.
std::string QuoteByte(char b) {
  const auto c = static_cast<unsigned char>(b);
  std::string body;
  if (c == '"') {
    body = "\"";
  } else if (c == '\'') {
    body = "\\'";
  } else if (c < 0x80) {
    // Quote wraps its result in a pair of double quotes; the substr drops them and leaves the
    // escaped byte alone.
    body = strutil::Quote(std::string_view(&b, 1));
    body = body.substr(1, body.size() - 2);
  } else if (c < 0xa1 || c == 0xad) {  // not printable
    static const char kHex[] = "0123456789abcdef";
    body = std::string("\\u00") + kHex[c >> 4] + kHex[c & 0xf];
  } else {
    // Two-byte UTF-8 form of the character: 0xe9 becomes 0xc3 0xa9.
    body = {static_cast<char>(0xc0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3f))};
  }
  return "'" + body + "'";
}

errors::Error SyntaxError(const std::string& fn, const std::string& text) {
  return errors::Error("strconv." + fn + ": parsing " + strutil::Quote(text) + ": invalid syntax");
}

class StringValue : public Value {
 public:
  explicit StringValue(std::string* t) : t_(t) {}
  errors::Status Set(const std::string& text) override {
    *t_ = text;
    return errors::Ok();
  }
  std::string String() const override { return *t_; }
  std::string Type() const override { return "string"; }

 private:
  std::string* t_;
};

class BoolValue : public Value {
 public:
  explicit BoolValue(bool* t) : t_(t) {}
  errors::Status Set(const std::string& text) override {
    if (strutil::ParseGoBool(text, t_)) return errors::Ok();
    return SyntaxError("ParseBool", text);
  }
  std::string String() const override { return *t_ ? "true" : "false"; }
  std::string Type() const override { return "bool"; }

 private:
  bool* t_;
};

class IntValue : public Value {
 public:
  explicit IntValue(int64_t* t) : t_(t) {}
  errors::Status Set(const std::string& text) override {
    int64_t v = 0;
    std::string error;
    // Parsing into a local first leaves the target as it was when the text is rejected.
    if (!strutil::ParseGoInt(text, 0, &v, "ParseInt", &error)) return errors::Error(error);
    *t_ = v;
    return errors::Ok();
  }
  std::string String() const override { return std::to_string(*t_); }
  std::string Type() const override { return "int"; }

 private:
  int64_t* t_;
};

// Go's encoding/csv reading of one line, without lazy quotes.
errors::Result<std::vector<std::string>> ReadCSV(const std::string& text) {
  std::vector<std::string> out;
  // Empty text is an empty list, not a list of one empty field, so setting a slice flag to "" can
  // clear its default.
  if (text.empty()) return out;
  size_t i = 0;
  // Each pass reads one field up to a comma or the end: "a""b",c gives a"b and then c. Error
  // columns are byte offsets counted from 1.
  while (true) {
    std::string field;
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (true) {
        if (i >= text.size()) {
          return errors::Error("parse error on line 1, column " + std::to_string(i + 1) +
                               ": extraneous or missing \" in quoted-field");
        }
        if (text[i] == '"') {
          // A doubled quote is one literal quote and the field goes on; a single one closes the
          // field.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      if (i < text.size() && text[i] != ',') {
        return errors::Error("parse error on line 1, column " + std::to_string(i + 1) +
                             ": extraneous or missing \" in quoted-field");
      }
    } else {
      while (i < text.size() && text[i] != ',') {
        if (text[i] == '"') {
          return errors::Error("parse error on line 1, column " + std::to_string(i + 1) +
                               ": bare \" in non-quoted-field");
        }
        field += text[i++];
      }
    }
    out.push_back(std::move(field));
    if (i >= text.size()) break;
    ++i;  // the comma
    // A comma at the very end still opens a field, so "a," gives "a" and an empty string.
    if (i == text.size()) {
      out.emplace_back();
      break;
    }
  }
  return out;
}

// Whether Go's unicode.IsSpace holds for `c`.
bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Go's encoding/csv writing of one record, as a list flag prints its value.
std::string WriteCSV(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& v = values[i];
    bool quote = false;
    if (!v.empty()) {
      const strutil::Utf8Char first = strutil::DecodeUtf8(v, 0);
      // Quotes are needed where the bare field holds a separator, a quote or a line break, starts
      // with a space character, or is exactly \. as a whole. An empty field stays bare.
      quote = v == "\\." || v.find_first_of(",\"\r\n") != std::string::npos ||
              (first.valid && IsUnicodeSpace(first.code));
    }
    if (!quote) {
      out += v;
      continue;
    }
    out += '"';
    for (char c : v) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// Backs both list kinds: with split_ the text is read as CSV and may add several values, without
// it the whole text is one value. With split_ and a default of [x], setting "a,b" and then "c"
// leaves [a,b,c].
class ListValue : public Value {
 public:
  ListValue(std::vector<std::string>* t, bool split) : t_(t), split_(split) {}
  errors::Status Set(const std::string& text) override {
    std::vector<std::string> values;
    if (split_) {
      auto parsed = ReadCSV(text);
      if (!parsed) return parsed.error();
      values = std::move(*parsed);
    } else {
      values.push_back(text);
    }
    // used_ belongs to this value and not to one Parse call, so a list first set through
    // FlagSet::Set is extended, not replaced, by later command-line uses.
    if (!used_) {
      *t_ = std::move(values);
      used_ = true;
    } else {
      t_->insert(t_->end(), values.begin(), values.end());
    }
    return errors::Ok();
  }
  std::string String() const override { return "[" + WriteCSV(*t_) + "]"; }
  std::string Type() const override { return split_ ? "stringSlice" : "stringArray"; }
  std::vector<std::string> Items() const override { return *t_; }

 private:
  std::vector<std::string>* t_;
  bool split_;
  bool used_ = false;
};

// Compares the text recorded at construction, so later changes of the value do not matter; the
// last case covers both list kinds.
bool DefaultIsZero(const Flag& f) {
  const std::string type = f.value().Type();
  if (type == "bool") return f.default_text() == "false";
  if (type == "int") return f.default_text() == "0";
  if (type == "string") return f.default_text().empty();
  return f.default_text() == "[]";
}

// The value name shown after the flag ("string", "int", "strings"), or a
// back-quoted word of the usage text.
std::pair<std::string, std::string> UnquoteUsage(const Flag& f) {
  const std::string& usage = f.usage();
  size_t open = usage.find('`');
  if (open != std::string::npos) {
    // Both marks are needed; with a lone back quote the usage is kept as it is and the type names
    // the value. "read from `file` first" gives the name "file" and the usage "read from file
    // first".
    size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      return {name, usage.substr(0, open) + name + usage.substr(close + 1)};
    }
  }
  std::string name = f.value().Type();
  if (name == "bool") name = "";
  if (name == "stringSlice") name = "strings";
  return {name, usage};
}

}  // namespace

Flag::Flag(std::string name, std::string shorthand, std::string usage, std::unique_ptr<Value> value)
    : name_(std::move(name)),
      shorthand_(std::move(shorthand)),
      usage_(std::move(usage)),
      value_(std::move(value)) {
  default_text_ = value_->String();
  // A bare boolean flag thus means true, and Parse does not take the next argument as its value.
  if (value_->Type() == "bool") no_opt_default_ = "true";
}

// A rejected text leaves changed_ and given_ as they were; the error names the flag in the form
// "-o, --output".
errors::Status Flag::Set(const std::string& text) {
  errors::Status s = value_->Set(text);
  if (!s.ok()) {
    std::string shown = shorthand_.empty() ? "--" + name_ : "-" + shorthand_ + ", --" + name_;
    return errors::Error("invalid argument " + strutil::Quote(text) + " for " +
                         strutil::Quote(shown) + " flag: " + s.error().Message());
  }
  changed_ = true;
  // Cleared on each successful Set; Parse raises it again right after its own call, so given_
  // tells who set the value last.
  given_ = false;
  return errors::Ok();
}

// Returns the stored flag so that the caller can adjust it, for instance with set_hidden. The
// reference survives later additions, since the vector holds shared pointers and not the Flags
// themselves.
Flag& FlagSet::String(const std::string& name, const std::string& shorthand, std::string* target,
                      const std::string& def, const std::string& usage) {
  *target = def;
  Add(std::make_shared<Flag>(name, shorthand, usage, std::make_unique<StringValue>(target)));
  return *Lookup(name);
}

Flag& FlagSet::Bool(const std::string& name, const std::string& shorthand, bool* target, bool def,
                    const std::string& usage) {
  *target = def;
  Add(std::make_shared<Flag>(name, shorthand, usage, std::make_unique<BoolValue>(target)));
  return *Lookup(name);
}

Flag& FlagSet::Int(const std::string& name, const std::string& shorthand, int64_t* target,
                   int64_t def, const std::string& usage) {
  *target = def;
  Add(std::make_shared<Flag>(name, shorthand, usage, std::make_unique<IntValue>(target)));
  return *Lookup(name);
}

Flag& FlagSet::StringSlice(const std::string& name, const std::string& shorthand,
                           std::vector<std::string>* target, const std::vector<std::string>& def,
                           const std::string& usage) {
  *target = def;
  Add(std::make_shared<Flag>(name, shorthand, usage, std::make_unique<ListValue>(target, true)));
  return *Lookup(name);
}

Flag& FlagSet::StringArray(const std::string& name, const std::string& shorthand,
                           std::vector<std::string>* target, const std::vector<std::string>& def,
                           const std::string& usage) {
  *target = def;
  Add(std::make_shared<Flag>(name, shorthand, usage, std::make_unique<ListValue>(target, false)));
  return *Lookup(name);
}

void FlagSet::Add(std::shared_ptr<Flag> flag) {
  if (Lookup(flag->name()) != nullptr) return;
  flags_.push_back(std::move(flag));
}

Flag* FlagSet::Lookup(const std::string& name) const {
  for (const auto& f : flags_) {
    if (f->name() == name) return f.get();
  }
  return nullptr;
}

// Flags with no shorthand or one longer than a byte are passed over; where two share a letter, the
// one added first is found.
Flag* FlagSet::LookupShorthand(char c) const {
  for (const auto& f : flags_) {
    if (f->shorthand().size() == 1 && f->shorthand()[0] == c) return f.get();
  }
  return nullptr;
}

errors::Status FlagSet::Set(const std::string& name, const std::string& text) {
  Flag* f = Lookup(name);
  if (f == nullptr) return errors::Error("no such flag -" + name);
  return f->Set(text);
}

bool FlagSet::Changed(const std::string& name) const {
  Flag* f = Lookup(name);
  return f != nullptr && f->changed();
}

std::vector<Flag*> FlagSet::Sorted() const {
  std::vector<Flag*> out;
  for (const auto& f : flags_) out.push_back(f.get());
  // Byte order, so upper-case ASCII names come before lower-case ones.
  std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->name() < b->name(); });
  return out;
}

bool FlagSet::HasVisibleFlags() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->hidden(); });
}

// Walks the arguments once and applies each flag as it is met. A failure ends the walk at once,
// and flags set earlier keep their new values.
errors::Result<std::vector<std::string>> FlagSet::Parse(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // A lone "-" and an empty argument count as positional.
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (s[1] == '-') {
      std::string body = s.substr(2);
      if (body.empty() || body[0] == '-' || body[0] == '=') {
        return errors::Error("bad flag syntax: " + s);
      }
      size_t eq = body.find('=');
      std::string name = body.substr(0, eq);
      Flag* f = Lookup(name);
      if (f == nullptr) return errors::Error("unknown flag: --" + name);
      std::string value;
      if (eq != std::string::npos) {
        value = body.substr(eq + 1);
      } else if (!f->no_opt_default().empty()) {
        // This comes before the next argument is considered, so in "--all false" with a boolean
        // flag, "false" becomes positional; "--all=false" is needed to turn it off.
        value = f->no_opt_default();
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, a leading dash included, and the
        // increment keeps the loop from reading it again.
        value = args[++i];
      } else {
        return errors::Error("flag needs an argument: --" + name);
      }
      errors::Status st = f->Set(value);
      if (!st.ok()) return st.error();
      // Must follow Set, which clears given_.
      f->given_ = true;
      continue;
    }
    // A cluster of shorthands ("-wc 1", "-ffile", "-f=file"); a fault is
    // named with the cluster from its letter on.
    const std::string_view shorthands = std::string_view(s).substr(1);
    // One letter per pass. In "-wc 1" with w boolean and c an int, w takes "true", then c has no
    // text left and takes the next argument.
    for (size_t j = 0; j < shorthands.size(); ++j) {
      const char c = shorthands[j];
      const std::string rest(shorthands.substr(j));
      Flag* f = LookupShorthand(c);
      if (f == nullptr) {
        return errors::Error("unknown shorthand flag: " + QuoteByte(c) + " in -" + rest);
      }
      std::string value;
      bool consumed_rest = false;
      if (rest.size() > 2 && rest[1] == '=') {
        value = rest.substr(2);
        consumed_rest = true;
      } else if (!f->no_opt_default().empty()) {
        value = f->no_opt_default();
      } else if (rest.size() > 1) {
        // "-f=" too: the value is "=".
        value = rest.substr(1);
        consumed_rest = true;
      } else if (i + 1 < args.size()) {
        // The letter is the last of its cluster here. shorthands still views the old argument, as
        // s stays bound to it when i moves.
        value = args[++i];
      } else {
        return errors::Error("flag needs an argument: " + QuoteByte(c) + " in -" + rest);
      }
      errors::Status st = f->Set(value);
      if (!st.ok()) return st.error();
      f->given_ = true;
      // The rest of the cluster was the value, so its characters must not be looked up as flags.
      if (consumed_rest) break;
    }
  }
  return positional;
}

std::string FlagSet::Usages() const {
  std::vector<std::pair<std::string, std::string>> lines;  // (left part, usage)
  size_t width = 0;
  for (Flag* f : Sorted()) {
    if (f->hidden()) continue;
    std::string line = f->shorthand().empty() ? "      --" + f->name()
                                              : "  -" + f->shorthand() + ", --" + f->name();
    auto [varname, usage] = UnquoteUsage(*f);
    if (!varname.empty()) line += " " + varname;
    const std::string type = f->value().Type();
    if (!f->no_opt_default().empty() && !(type == "bool" && f->no_opt_default() == "true")) {
      line += type == "string" ? "[=\"" + f->no_opt_default() + "\"]"
                               : "[=" + f->no_opt_default() + "]";
    }
    width = std::max(width, line.size());
    if (!DefaultIsZero(*f)) {
      usage += type == "string" ? " (default " + strutil::Quote(f->default_text()) + ")"
                                : " (default " + f->default_text() + ")";
    }
    lines.emplace_back(line, usage);
  }
  std::string out;
  for (auto& [left, usage] : lines) {
    // The usage text starts at width + 3, so continued lines fall under it: with a widest left
    // part of 20, each begins after 23 blanks.
    std::string indent = "\n" + std::string(width + 3, ' ');
    std::string text;
    for (char c : usage) {
      if (c == '\n') {
        text += indent;
      } else {
        text += c;
      }
    }
    // width is the largest left part, so the subtraction cannot go below zero.
    out += left + std::string(width - left.size() + 3, ' ') + text + "\n";
  }
  return out;
}

}  // namespace command
