/*
 * Maps the keys of a JSON object to the fields of a record's schema, decodes the members into the
 * record, and turns a record back into JSON text or a generic map. Decoding is one walk over the
 * members that settles two results at once: whether the declared fields took their values, and
 * whether the remaining members fit generic values. Key lookup goes through a hash table built
 * with the schema, helped by guesses learned from earlier objects. Both output paths let an
 * additional entry override the declared field of the same key.
 */
#include "pkg/sdk/model/model_record.h"

#include <algorithm>

#include "pkg/sdk/model/json_reader.h"
#include "pkg/sdk/model/key_fold.h"

namespace sdk {
namespace {

constexpr std::string_view kAdditionalProperties = "AdditionalProperties";

}  // namespace

RecordSchema::RecordSchema(std::string_view name, std::initializer_list<FieldInfo> fields)
    : name_(name), fields_(fields) {
  // The size is a power of two so that mask_ can replace a modulo, and at least twice the field
  // count so that an empty slot always ends a probe. Five fields need 10 slots, so 4 grows to 8
  // and then 16, and mask_ is 15.
  std::size_t size = 4;
  while (size < fields_.size() * 2) size <<= 1;
  slots_.assign(size, Slot());
  mask_ = size - 1;
  written_keys_.reserve(fields_.size());
  for (const FieldInfo& field : fields_) {
    std::string& key = written_keys_.emplace_back("\"");
    AppendEscaped(key, field.key);
    key.append("\":");
  }
  // One entry more than there are fields: entry 0 serves the first member of an object, when no
  // field came before. -1 means nothing has been learned yet.
  next_ = std::make_unique<std::atomic<int32_t>[]>(fields_.size() + 1);
  for (std::size_t i = 0; i <= fields_.size(); ++i) next_[i].store(-1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    uint64_t hash = FoldedKeyHash(fields_[i].key);
    // The low bits of the hash choose the slot and the high 32 bits become the tag, which lets
    // Find pass over most other keys without comparing text.
    std::size_t slot = hash & mask_;
    while (slots_[slot].index != -1) slot = (slot + 1) & mask_;
    slots_[slot] = Slot{static_cast<uint32_t>(hash >> 32), static_cast<int32_t>(i)};
  }
}

int RecordSchema::Find(std::string_view key, bool* exact) const {
  *exact = false;
  int best = -1;
  uint64_t hash = FoldedKeyHash(key);
  auto tag = static_cast<uint32_t>(hash >> 32);
  for (std::size_t slot = hash & mask_; slots_[slot].index != -1; slot = (slot + 1) & mask_) {
    if (slots_[slot].tag != tag) continue;
    int index = slots_[slot].index;
    std::string_view candidate = fields_[index].key;
    if (candidate == key) {
      *exact = true;
      return index;
    }
    // The probe goes on after a match by folded case, because an exact match may still follow and
    // takes precedence. Among folded matches the lowest field index wins; with no match the result
    // is -1.
    if ((best == -1 || index < best) && EqualFoldKey(candidate, key)) best = index;
  }
  return best;
}

// Guesses that the key is the one that followed `previous` last time, which saves hashing when
// objects list their members in the same order. Once field 3 was found exactly after field 2,
// next_[3] holds 3. Relaxed atomics suffice for threads sharing a schema: a guess is just an
// index, and it is checked against the key before use.
int RecordSchema::FindAfter(int previous, std::string_view key, bool* exact) const {
  std::atomic<int32_t>& next = next_[static_cast<std::size_t>(previous + 1)];
  int guess = next.load(std::memory_order_relaxed);
  if (guess >= 0 && fields_[static_cast<std::size_t>(guess)].key == key) {
    *exact = true;
    return guess;
  }
  int index = Find(key, exact);
  if (*exact) next.store(index, std::memory_order_relaxed);
  return index;
}

bool FieldInfo::Decode(void* record, const simdjson::dom::element& value,
                       const DecodeContext& ctx) const {
  return ops->decode(static_cast<char*>(record) + offset, value, ctx);
}

bool IsJsonNull(const simdjson::dom::element& e) { return e.is_null(); }
bool IsJsonObject(const simdjson::dom::element& e) { return e.is_object(); }

errors::Error NotAnObject(const simdjson::dom::element& e, std::string_view name) {
  return errors::Error(std::string("json: cannot unmarshal ") + KindName(e) + " into " +
                       std::string(name));
}

errors::Status DecodeText(std::string_view text, void* target,
                          errors::Status (*decode)(void* target, const simdjson::dom::element& e,
                                                   const DecodeContext& ctx)) {
  auto parsed = ParseJson(text);
  // A large text left the parser large whether it parsed or not.
  errors::Status status =
      parsed.ok() ? decode(target, parsed->root, parsed->context) : parsed.error();
  // Trimming has to wait until decode has returned, since simdjson elements are views into memory
  // their parser owns.
  TrimParser();
  return status;
}

namespace {

// The additional properties the first pass gives when the second fails (from
// the members named "AdditionalProperties" in any case), into `result`; false
// when a number beyond double range in them fails the first pass too.
bool FirstPassAdditional(const std::vector<simdjson::dom::element>& additional_members,
                         const DecodeContext& ctx, AdditionalMembers& result) {
  result = AdditionalMembers();
  for (auto e : additional_members) {
    // A null discards what earlier members gave, and later objects then merge into a new start:
    // {"a":1}, null, {"b":2} leaves only b.
    if (e.is_null()) {
      result = AdditionalMembers();
      continue;
    }
    result.present = true;
    if (!result.members.is_object()) result.members = nlohmann::json::object();
    for (auto member : AsObject(e)) {
      if (!ToGeneric(member.value, ctx, result.members[std::string(member.key)])) return false;
    }
  }
  return true;
}

}  // namespace

DecodeOutcome DecodeMembers(const RecordSchema& schema, void* record, AdditionalMembers& additional,
                            const simdjson::dom::element& object, const DecodeContext& ctx,
                            AdditionalMembers* first_pass) {
  DecodeOutcome outcome;
  // Members named "AdditionalProperties" in any case; the first pass takes them
  // as the additional properties when the second pass fails.
  std::vector<simdjson::dom::element> additional_members;
  const std::vector<FieldInfo>& fields = schema.fields();
  // Stays null unless some member has no exactly matching field, so a record without extra members
  // holds no empty object.
  additional.members = nullptr;
  additional.present = true;
  int previous = -1;  // the field the last exact match found
  for (auto member : AsObject(object)) {
    bool exact = false;
    int index = schema.FindAfter(previous, member.key, &exact);
    if (exact) previous = index;
    if (index >= 0) {
      // Once the first pass failed the fresh record is reset; skip the work.
      if (outcome.declared_ok) {
        const FieldInfo& field = fields[static_cast<std::size_t>(index)];
        if (member.value.is_null()) {
          // Null never reaches Decode; the holder decides what it means. Members apply in text
          // order, so a later case variant of a key acts on what the earlier one left.
          field.Clear(record);
        } else if (!field.Decode(record, member.value, ctx)) {
          outcome.declared_ok = false;
        }
      }
    } else if (EqualFoldKey(member.key, kAdditionalProperties)) {
      if (member.value.is_null() || member.value.is_object()) {
        additional_members.push_back(member.value);
      } else {
        outcome.declared_ok = false;
      }
    }
    // A member matched only by folded case counts twice: with a field "name", the key "Name" sets
    // the property and is also kept under "Name" here. After a generic failure `additional` may be
    // partly filled, so generic_ok must be checked before using it.
    if (!exact && outcome.generic_ok) {
      if (!additional.members.is_object()) additional.members = nlohmann::json::object();
      auto& rest = additional.members.get_ref<nlohmann::json::object_t&>();
      if (!ToGeneric(member.value, ctx, rest[std::string(member.key)])) outcome.generic_ok = false;
    }
  }
  if (!ctx.out_of_range.empty()) {
    // A number beyond double range anywhere in the object fails the generic
    // pass, inside declared members too (where it also failed the first pass,
    // being of the wrong kind for every property).
    std::string error = OutOfRangeError(ctx, object);
    // The context can list numbers that lie outside this object; an empty message means none of
    // them concerns it.
    if (!error.empty()) {
      outcome.generic_ok = false;
      outcome.error = std::move(error);
    }
  }
  if (first_pass != nullptr && outcome.declared_ok && !outcome.generic_ok) {
    outcome.declared_ok = FirstPassAdditional(additional_members, ctx, *first_pass);
  }
  return outcome;
}

// Merges two sequences in one walk, so the schema's fields must be in ascending byte order of
// their keys, as the entries of `additional` are. With fields a and c and additional entries b and
// c, the output is the field a, then b, then the additional c in place of the field.
void WriteMembers(const RecordSchema& schema, const void* record, const nlohmann::json& additional,
                  JsonWriter& w) {
  static const nlohmann::json::object_t kNoMembers;
  const nlohmann::json::object_t& rest =
      additional.is_object() ? additional.get_ref<const nlohmann::json::object_t&>() : kNoMembers;
  auto it = rest.begin();
  bool first = true;
  auto comma = [&] {
    if (!first) w.Raw(',');
    first = false;
  };
  w.Raw('{');
  const std::vector<FieldInfo>& fields = schema.fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldInfo& field = fields[i];
    while (it != rest.end() && std::string_view(it->first) < field.key) {
      comma();
      w.Key(it->first);
      w.Generic(it->second);
      ++it;
    }
    if (it != rest.end() && std::string_view(it->first) == field.key) {
      // An additional entry under a declared key is written in its place.
      comma();
      w.Key(it->first);
      w.Generic(it->second);
      ++it;
      continue;
    }
    if (field.Present(record)) {
      comma();
      // The stored key already carries its quotes, escapes and colon, hence Raw and not Key.
      w.Raw(schema.written_key(i));
      field.Write(record, w);
    }
    if (w.failed()) break;
  }
  for (; it != rest.end() && !w.failed(); ++it) {
    comma();
    w.Key(it->first);
    w.Generic(it->second);
  }
  w.Raw('}');
}

nlohmann::json MembersToMap(const RecordSchema& schema, const void* record,
                            const nlohmann::json& additional) {
  nlohmann::json out = nlohmann::json::object();
  auto& members = out.get_ref<nlohmann::json::object_t&>();
  for (const FieldInfo& field : schema.fields()) {
    // A required holder counts as present even when empty, so an absent required list appears here
    // as null.
    if (field.Present(record)) members[std::string(field.key)] = field.ToGeneric(record);
  }
  if (additional.is_object()) {
    for (const auto& [key, value] : additional.get_ref<const nlohmann::json::object_t&>()) {
      members[key] = value;
    }
  }
  return out;
}

}  // namespace sdk
