// Command-line flags in the style of Go tools: "--name value", "--name=value",
// "-n value", "-nvalue", combined boolean shorthands ("-ab"), "--" ending the
// flags, and flags and positional arguments in any order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errors/error.h"

namespace command {

/// A flag's value: parses and prints its text form.
class Value {
 public:
  virtual ~Value() = default;
  /// Parses `text` into the value; an error text like Go's strconv errors.
  virtual errors::Status Set(const std::string& text) = 0;
  /// The current value as text ("a,b" lists print as "[a,b]").
  virtual std::string String() const = 0;
  /// "string", "bool", "int", "stringSlice", "stringArray".
  virtual std::string Type() const = 0;
  /// The values of a list flag, in order; empty for other kinds.
  virtual std::vector<std::string> Items() const { return {}; }
};

class Flag {
 public:
  Flag(std::string name, std::string shorthand, std::string usage, std::unique_ptr<Value> value);

  const std::string& name() const { return name_; }
  const std::string& shorthand() const { return shorthand_; }
  const std::string& usage() const { return usage_; }
  /// The default as text, taken when the flag was declared.
  const std::string& default_text() const { return default_text_; }
  /// The value a bare "--name" gives; "true" for booleans, else empty.
  const std::string& no_opt_default() const { return no_opt_default_; }
  Value& value() { return *value_; }
  const Value& value() const { return *value_; }

  /// Whether the flag was set (on the command line or by `FlagSet::Set`).
  bool changed() const { return changed_; }
  /// Whether the value is the command line's own: set by `FlagSet::Parse`
  /// and by no `Set` since (a value bound from the environment or a file is
  /// not).
  bool given() const { return given_; }
  bool hidden() const { return hidden_; }
  bool required() const { return required_; }
  void set_hidden(bool v) { hidden_ = v; }
  void set_required(bool v) { required_ = v; }
  /// The file-name endings a shell offers for the value ("yaml", "yml");
  /// empty: any file.
  const std::vector<std::string>& file_extensions() const { return file_extensions_; }
  void set_file_extensions(std::vector<std::string> v) { file_extensions_ = std::move(v); }

  /// Sets the value from text and marks the flag changed.
  errors::Status Set(const std::string& text);

 private:
  friend class FlagSet;
  std::string name_;
  std::string shorthand_;
  std::string usage_;
  std::unique_ptr<Value> value_;
  std::string default_text_;
  std::string no_opt_default_;
  bool changed_ = false;
  bool given_ = false;
  bool hidden_ = false;
  bool required_ = false;
  std::vector<std::string> file_extensions_;
};

/// An ordered set of flags. Flags are shared, so a command's full set can hold
/// the persistent flags of its parents.
class FlagSet {
 public:
  /// Declares flags bound to `target`, which receives the default at once.
  Flag& String(const std::string& name, const std::string& shorthand, std::string* target,
               const std::string& def, const std::string& usage);
  Flag& Bool(const std::string& name, const std::string& shorthand, bool* target, bool def,
             const std::string& usage);
  Flag& Int(const std::string& name, const std::string& shorthand, int64_t* target, int64_t def,
            const std::string& usage);
  /// Comma-separated values (CSV quoting), repeatable; the first use
  /// replaces the default.
  Flag& StringSlice(const std::string& name, const std::string& shorthand,
                    std::vector<std::string>* target, const std::vector<std::string>& def,
                    const std::string& usage);
  /// Like StringSlice but each use adds one value as given.
  Flag& StringArray(const std::string& name, const std::string& shorthand,
                    std::vector<std::string>* target, const std::vector<std::string>& def,
                    const std::string& usage);

  /// Adds an existing flag (when no flag of that name is present).
  void Add(std::shared_ptr<Flag> flag);
  Flag* Lookup(const std::string& name) const;
  Flag* LookupShorthand(char c) const;
  /// Sets a flag by name and marks it changed; "no such flag: <name>" when absent.
  errors::Status Set(const std::string& name, const std::string& text);
  bool Changed(const std::string& name) const;

  /// All flags sorted by name.
  std::vector<Flag*> Sorted() const;
  bool HasVisibleFlags() const;
  bool empty() const { return flags_.empty(); }
  const std::vector<std::shared_ptr<Flag>>& flags() const { return flags_; }

  /// Parses `args`, setting flags, and returns the positional arguments.
  errors::Result<std::vector<std::string>> Parse(const std::vector<std::string>& args);

  /// The "Flags:" block: one line per visible flag, sorted, aligned, with
  /// "(default ...)" for non-zero defaults.
  std::string Usages() const;

 private:
  std::vector<std::shared_ptr<Flag>> flags_;
};

}  // namespace command
