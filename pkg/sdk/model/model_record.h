// The shape every generated record shares.
//
// A record is a class deriving from Record<itself>. Its declared properties are
// private members listed in a RecordSchema (the JSON key and a set of
// type-erased field operations per property, ascending by key bytes); the
// undeclared members it received live in AdditionalProperties, a generic JSON
// object. Everything below is written once and works from the schema:
//
//   UnmarshalJSON  two passes over one parse. First pass: every member whose key
//                  matches a declared key under Unicode simple case folding fills that
//                  property of a fresh record (the later of several wins; maps and
//                  free-form objects merge); one value of the wrong kind fails the
//                  pass and the declared properties keep their earlier values.
//                  Second pass: every member whose key is not exactly a declared
//                  key becomes an additional property. Only text that is not JSON,
//                  neither an object nor null, or holds a number beyond double
//                  range is reported. The text null clears the record.
//   MarshalJSON    compact JSON straight into one buffer, keys ascending by bytes,
//                  declared and additional merged (an additional entry with a
//                  declared key wins); fails only on NaN or an infinity.
//   ToMap          the same object as a generic value; cannot fail.
//
// This folder is the record runtime of the client library: library sdkmodel,
// with the generated records over it in sdkrecords. It shares the namespace
// `sdk` with the client core one folder up (library sdk, which links these),
// and has no HTTP: its dependencies are pkg/errors, pkg/strutil, simdjson and
// nlohmann/json.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"
#include "pkg/sdk/model/json_writer.h"

// Record headers are read by most of the program; the parser's large header is
// read only where records are decoded (json_reader.h, model_fields.h).
namespace simdjson::dom {
class element;
}  // namespace simdjson::dom

namespace sdk {

class DecodeContext;

/// Anything that can give its JSON object as a generic value; every record is one.
class MappedNullable {
 public:
  MappedNullable() = default;
  MappedNullable(const MappedNullable&) = default;
  MappedNullable(MappedNullable&&) = default;
  MappedNullable& operator=(const MappedNullable&) = default;
  MappedNullable& operator=(MappedNullable&&) = default;
  virtual ~MappedNullable() = default;

  /// The JSON object of the value; cannot fail.
  virtual nlohmann::json ToMap() const = 0;
};

/// The operations on one kind of property holder (std::optional<std::string>,
/// Boxed<V1Pod>, ...), shared by every property held that way. Each takes the
/// address of the holder inside its record.
struct FieldOps {
  /// First-pass fill from a non-null value; false for a value of the wrong kind.
  bool (*decode)(void* holder, simdjson::dom::element value, const DecodeContext& ctx);
  /// JSON null under the key.
  void (*clear)(void* holder);
  /// Whether the property is written; `required` ones always are.
  bool (*present)(const void* holder, bool required);
  void (*write)(const void* holder, JsonWriter& w);
  nlohmann::json (*to_generic)(const void* holder);
};

/// The FieldOps of the holder type H (defined in model_fields.h). The holder
/// kinds most properties use are compiled once in the runtime; those of a
/// record, once beside that record.
template <class H>
struct FieldOpsOf {
  static bool Decode(void* holder, simdjson::dom::element value, const DecodeContext& ctx);
  static void Clear(void* holder);
  static bool Present(const void* holder, bool required);
  static void Write(const void* holder, JsonWriter& w);
  static nlohmann::json ToGeneric(const void* holder);
  static const FieldOps kOps;
};

/// One declared property: its key, where its holder sits in the record, and
/// the operations of the holder's kind.
struct FieldInfo {
  std::string_view key;
  std::size_t offset;
  const FieldOps* ops;
  /// A required list, map or free-form object is written (as null when absent).
  bool required;

  bool Decode(void* record, const simdjson::dom::element& value, const DecodeContext& ctx) const;
  void Clear(void* record) const { ops->clear(static_cast<char*>(record) + offset); }
  bool Present(const void* record) const {
    return ops->present(static_cast<const char*>(record) + offset, required);
  }
  void Write(const void* record, JsonWriter& w) const {
    ops->write(static_cast<const char*>(record) + offset, w);
  }
  nlohmann::json ToGeneric(const void* record) const {
    return ops->to_generic(static_cast<const char*>(record) + offset);
  }
};

/// The declared properties of one record type.
class RecordSchema {
 public:
  /// `fields` must be in ascending byte order of their keys (the generator sorts them).
  RecordSchema(std::string_view name, std::initializer_list<FieldInfo> fields);

  std::string_view name() const { return name_; }
  const std::vector<FieldInfo>& fields() const { return fields_; }
  /// The key of field `i` as written: quoted, escaped, followed by ':'.
  const std::string& written_key(std::size_t i) const { return written_keys_[i]; }

  /// The index of the field whose key equals `key` exactly or, failing that,
  /// under simple case folding (the first such in key order); -1 for none.
  /// `*exact` tells whether the key matched exactly.
  int Find(std::string_view key, bool* exact) const;

  /// Find for the member that follows, in the same object, a member that
  /// matched field `previous` exactly (-1: the object's first member, or none
  /// matched yet). Objects of one kind mostly list their members in one order,
  /// so the field that followed `previous` last time is tried first.
  int FindAfter(int previous, std::string_view key, bool* exact) const;

 private:
  std::string_view name_;
  std::vector<FieldInfo> fields_;
  std::vector<std::string> written_keys_;
  // Open addressing by case-folded hash. A slot keeps the hash's top half, so
  // that a probe compares key bytes only where the hashes agree.
  struct Slot {
    uint32_t tag = 0;
    int32_t index = -1;  // -1: empty
  };
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  // Entry p + 1: the field that last followed field p (-1 for the start of an
  // object), or -1. Only a guess, checked before use, so threads that decode at
  // once may overwrite each other's.
  std::unique_ptr<std::atomic<int32_t>[]> next_;
};

/// The members a record received under undeclared keys: absent (never decoded,
/// or decoded from null) or an object. An empty object is held as null with
/// `present` set, so decoding allocates nothing for records without such members.
struct AdditionalMembers {
  nlohmann::json members;  // an object, or null when empty or absent
  bool present = false;
};

/// Whether the element is JSON null, or an object.
bool IsJsonNull(const simdjson::dom::element& e);
bool IsJsonObject(const simdjson::dom::element& e);

/// The error of decoding the element `e`, not an object, into the record `name`.
errors::Error NotAnObject(const simdjson::dom::element& e, std::string_view name);

/// What the two passes over one object found.
struct DecodeOutcome {
  bool declared_ok = true;  // first pass
  bool generic_ok = true;   // second pass
  std::string error;        // of the second pass
};

/// Both passes over the JSON object `object` into the fresh record `record`:
/// declared properties through the schema, undeclared members into
/// `additional`. When the first pass holds and the second fails, `first_pass`
/// (if given) gets the additional properties the first pass finds: the members
/// named "AdditionalProperties" in any case; a number beyond double range in
/// them fails the first pass too.
DecodeOutcome DecodeMembers(const RecordSchema& schema, void* record, AdditionalMembers& additional,
                            const simdjson::dom::element& object, const DecodeContext& ctx,
                            AdditionalMembers* first_pass);

/// Parses `text` and decodes its root into `target` through `decode`.
errors::Status DecodeText(std::string_view text, void* target,
                          errors::Status (*decode)(void* target, const simdjson::dom::element& e,
                                                   const DecodeContext& ctx));

/// DecodeText through any callable `decode(element, ctx)` that gives a status.
template <class F>
errors::Status DecodeTextWith(std::string_view text, F decode) {
  return DecodeText(text, &decode,
                    [](void* f, const simdjson::dom::element& e, const DecodeContext& ctx) {
                      return (*static_cast<F*>(f))(e, ctx);
                    });
}

/// Writes the record's object: declared and additional members merged by key.
void WriteMembers(const RecordSchema& schema, const void* record, const nlohmann::json& additional,
                  JsonWriter& w);

/// The record's object as a generic value.
nlohmann::json MembersToMap(const RecordSchema& schema, const void* record,
                            const nlohmann::json& additional);

/// The base of every generated record `D`.
template <class D>
class Record : public MappedNullable {
 public:
  nlohmann::json ToMap() const override {
    return MembersToMap(D::Schema(), self(), additional_properties_.members);
  }

  /// The record as compact JSON with keys in ascending byte order at every depth.
  errors::Result<std::string> MarshalJSON() const {
    return WriteJsonText([this](JsonWriter& w) { WriteJson(w); });
  }

  /// Decodes `text` into the record by the two-pass rules (see the file comment).
  errors::Status UnmarshalJSON(std::string_view text) {
    return DecodeTextWith(text, [this](const simdjson::dom::element& e, const DecodeContext& ctx) {
      return UnmarshalElement(e, ctx);
    });
  }

  /// The members received under undeclared keys: a JSON object, or null when
  /// the record was never decoded (or decoded from null).
  const nlohmann::json& AdditionalProperties() const {
    if (additional_properties_.present && additional_properties_.members.is_null()) {
      static const nlohmann::json kEmpty = nlohmann::json::object();
      return kEmpty;
    }
    return additional_properties_.members;
  }
  nlohmann::json& AdditionalProperties() {
    if (additional_properties_.present && additional_properties_.members.is_null()) {
      additional_properties_.members = nlohmann::json::object();
    }
    return additional_properties_.members;
  }
  /// Replaces the additional properties; `value` is an object or null (absent).
  void SetAdditionalProperties(nlohmann::json value) {
    additional_properties_.present = !value.is_null();
    additional_properties_.members = std::move(value);
  }

  // ---- used by the runtime ----

  /// Writes the record into `w`.
  void WriteJson(JsonWriter& w) const {
    if (!w.Enter()) return;
    WriteMembers(D::Schema(), self(), additional_properties_.members, w);
    w.Leave();
  }

  /// UnmarshalJSON's rules on an element of a parsed document.
  errors::Status UnmarshalElement(const simdjson::dom::element& e, const DecodeContext& ctx) {
    if (IsJsonNull(e)) {
      *self() = D();
      return errors::Ok();
    }
    if (!IsJsonObject(e)) return NotAnObject(e, D::Schema().name());
    D fresh;
    AdditionalMembers first_pass;
    DecodeOutcome outcome =
        DecodeMembers(D::Schema(), &fresh, fresh.additional_properties_, e, ctx, &first_pass);
    if (outcome.declared_ok) {
      *self() = std::move(fresh);
      if (!outcome.generic_ok) additional_properties_ = std::move(first_pass);
    } else if (outcome.generic_ok) {
      additional_properties_ = std::move(fresh.additional_properties_);
    }
    if (!outcome.generic_ok) return errors::Error(outcome.error);
    return errors::Ok();
  }

  /// Decodes the object `e` into the fresh record `r` by its own two passes; a
  /// first-pass failure stays inside `r`. False when `e` is not an object or the
  /// second pass fails, which fails the first pass of the holder.
  static bool DecodeFresh(D& r, const simdjson::dom::element& e, const DecodeContext& ctx) {
    if (!IsJsonObject(e)) return false;
    DecodeOutcome outcome =
        DecodeMembers(D::Schema(), &r, r.additional_properties_, e, ctx, nullptr);
    if (!outcome.declared_ok) r.ResetDeclared();
    return outcome.generic_ok;
  }

  /// Decodes `e` (not null) into a record a holder already holds, as a later
  /// member under a case variant of the same key does.
  static bool DecodeAgain(D& r, const simdjson::dom::element& e, const DecodeContext& ctx) {
    if (!IsJsonObject(e)) return false;
    return r.UnmarshalElement(e, ctx).ok();
  }

 protected:
  Record() = default;

 private:
  D* self() { return static_cast<D*>(this); }
  const D* self() const { return static_cast<const D*>(this); }

  // Declared properties back to their fresh state; the additional properties stay.
  void ResetDeclared() {
    AdditionalMembers keep = std::move(additional_properties_);
    *self() = D();
    additional_properties_ = std::move(keep);
  }

  AdditionalMembers additional_properties_;
};

}  // namespace sdk
