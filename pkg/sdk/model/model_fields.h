// Codecs of property values and their holders, the FieldOps of each holder
// kind, and MakeField, which turns a member pointer into the FieldInfo of a
// record's schema. Generated record sources include this header; nothing here
// is specific to one record.
//
// Value kinds: std::string, int32_t, float, bool, nlohmann::json (a free-form
// object), a record, std::vector<E> and std::map<std::string, V> of those.
// Null inside a list or map gives the element's zero value (an empty record
// for records, null for free-form objects).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "pkg/sdk/model/json_number.h"
#include "pkg/sdk/model/json_reader.h"
#include "pkg/sdk/model/json_writer.h"
#include "pkg/sdk/model/model_holders.h"
#include "pkg/sdk/model/model_record.h"

namespace sdk {

template <class T>
concept RecordType = std::is_base_of_v<Record<T>, T>;

template <class T>
struct ValueCodec;

/// The default of a writer's "is this value null" question.
struct NeverNull {
  template <class... A>
  bool operator()(const A&...) const {
    return false;
  }
};

template <>
struct ValueCodec<std::string> {
  /// The text of `e`; false when `e` is not a string.
  static bool Text(simdjson::dom::element e, std::string_view& out) {
    if (e.type() != simdjson::dom::element_type::STRING) return false;
    out = e.get_string().value_unsafe();
    return true;
  }
  static bool Decode(simdjson::dom::element e, const DecodeContext&, std::string& out) {
    std::string_view text;
    if (!Text(e, text)) return false;
    // Built anew: assigned into an empty string, a text of 16 to 29 bytes would get room for 30.
    out = std::string(text);
    return true;
  }
  static void Write(const std::string& v, JsonWriter& w) { w.String(v); }
  static nlohmann::json ToGeneric(const std::string& v) { return v; }
};

template <>
struct ValueCodec<int32_t> {
  static bool Decode(simdjson::dom::element e, const DecodeContext&, int32_t& out) {
    return ReadInt32(e, out);
  }
  static void Write(int32_t v, JsonWriter& w) { w.Int32(v); }
  static nlohmann::json ToGeneric(int32_t v) { return v; }
};

template <>
struct ValueCodec<float> {
  static bool Decode(simdjson::dom::element e, const DecodeContext& ctx, float& out) {
    return ReadFloat32(e, ctx, out);
  }
  static void Write(float v, JsonWriter& w) { w.Float32(v); }
  /// The double nearest the value's shortest single-precision text, so that a
  /// generic writer prints what the record's own encoder prints (0.1, not
  /// 0.10000000149011612).
  static nlohmann::json ToGeneric(float v) { return Float32AsDouble(v); }
};

template <>
struct ValueCodec<bool> {
  static bool Decode(simdjson::dom::element e, const DecodeContext&, bool& out) {
    if (e.type() != simdjson::dom::element_type::BOOL) return false;
    out = e.get_bool().value_unsafe();
    return true;
  }
  static void Write(bool v, JsonWriter& w) { w.Bool(v); }
  static nlohmann::json ToGeneric(bool v) { return v; }
};

/// A free-form object: a JSON object (or null) of generic values.
template <>
struct ValueCodec<nlohmann::json> {
  static bool Decode(simdjson::dom::element e, const DecodeContext& ctx, nlohmann::json& out) {
    if (!e.is_object()) return false;
    return sdk::ToGeneric(e, ctx, out);
  }
  static void Write(const nlohmann::json& v, JsonWriter& w) { w.Generic(v); }
  static nlohmann::json ToGeneric(const nlohmann::json& v) { return v; }
};

template <RecordType R>
struct ValueCodec<R> {
  /// `out` is a fresh record.
  static bool Decode(simdjson::dom::element e, const DecodeContext& ctx, R& out) {
    return R::DecodeFresh(out, e, ctx);
  }
  static void Write(const R& v, JsonWriter& w) { v.WriteJson(w); }
  static nlohmann::json ToGeneric(const R& v) { return v.ToMap(); }
};

template <class E>
struct ValueCodec<std::vector<E>> {
  /// `out` is empty.
  static bool Decode(simdjson::dom::element e, const DecodeContext& ctx, std::vector<E>& out) {
    if (!e.is_array()) return false;
    simdjson::dom::array array = AsArray(e);
    out.reserve(array.size());
    for (simdjson::dom::element item : array) {
      if constexpr (std::is_same_v<E, bool>) {
        bool v = false;
        if (!item.is_null() && !ValueCodec<bool>::Decode(item, ctx, v)) return false;
        out.push_back(v);
      } else {
        E& slot = out.emplace_back();
        if (!item.is_null() && !ValueCodec<E>::Decode(item, ctx, slot)) return false;
      }
    }
    return true;
  }
  static void Write(const std::vector<E>& v, JsonWriter& w) {
    if (!w.Enter()) return;
    w.Raw('[');
    bool first = true;
    for (const auto& item : v) {
      if (!first) w.Raw(',');
      first = false;
      ValueCodec<E>::Write(item, w);
    }
    w.Raw(']');
    w.Leave();
  }
  static nlohmann::json ToGeneric(const std::vector<E>& v) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : v) out.push_back(ValueCodec<E>::ToGeneric(item));
    return out;
  }
};

template <class V>
struct ValueCodec<std::map<std::string, V>> {
  /// Merges the members of `e` into `out`; a later duplicate key wins.
  /// `note_null(key, null)` hears, per member, whether its value was null.
  template <class NoteNull = NeverNull>
  static bool Decode(simdjson::dom::element e, const DecodeContext& ctx,
                     std::map<std::string, V>& out, NoteNull note_null = {}) {
    if (!e.is_object()) return false;
    for (auto member : AsObject(e)) {
      V& slot = out[std::string(member.key)];
      slot = V{};
      note_null(member.key, member.value.is_null());
      if (!member.value.is_null() && !ValueCodec<V>::Decode(member.value, ctx, slot)) return false;
    }
    return true;
  }
  /// Writes `v`; a value for which `is_null(key, value)` holds is written as null.
  template <class IsNull = NeverNull>
  static void Write(const std::map<std::string, V>& v, JsonWriter& w, IsNull is_null = {}) {
    if (!w.Enter()) return;
    w.Raw('{');
    bool first = true;
    for (const auto& [key, item] : v) {
      if (!first) w.Raw(',');
      first = false;
      w.Key(key);
      if (is_null(key, item)) {
        w.Null();
      } else {
        ValueCodec<V>::Write(item, w);
      }
    }
    w.Raw('}');
    w.Leave();
  }
  static nlohmann::json ToGeneric(const std::map<std::string, V>& v) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : v) out[key] = ValueCodec<V>::ToGeneric(item);
    return out;
  }
};

// ---- holders of declared properties ----

template <class H>
struct FieldCodec;

/// Optional scalars and lists (and required lists, written as null when absent).
template <class S>
struct FieldCodec<std::optional<S>> {
  static bool Decode(std::optional<S>& h, simdjson::dom::element e, const DecodeContext& ctx) {
    if constexpr (std::is_same_v<S, std::string>) {
      // Built straight from the text rather than emplaced empty and assigned.
      std::string_view text;
      if (!ValueCodec<std::string>::Text(e, text)) return false;
      h.emplace(text);
      return true;
    } else {
      return ValueCodec<S>::Decode(e, ctx, h.emplace());
    }
  }
  static void Clear(std::optional<S>& h) { h.reset(); }
  static bool Present(const std::optional<S>& h, bool required) { return required || h; }
  static void Write(const std::optional<S>& h, JsonWriter& w) {
    if (h)
      ValueCodec<S>::Write(*h, w);
    else
      w.Null();
  }
  static nlohmann::json ToGeneric(const std::optional<S>& h) {
    return h ? ValueCodec<S>::ToGeneric(*h) : nlohmann::json();
  }
};

/// Required scalars, held as plain values. Null leaves the value as it is.
template <class S>
requires(std::is_same_v<S, std::string> || std::is_same_v<S, int32_t> || std::is_same_v<S, float> ||
         std::is_same_v<S, bool>) struct FieldCodec<S> {
  static bool Decode(S& h, simdjson::dom::element e, const DecodeContext& ctx) {
    return ValueCodec<S>::Decode(e, ctx, h);
  }
  static void Clear(S&) {}
  static bool Present(const S&, bool) { return true; }
  static void Write(const S& h, JsonWriter& w) { ValueCodec<S>::Write(h, w); }
  static nlohmann::json ToGeneric(const S& h) { return ValueCodec<S>::ToGeneric(h); }
};

template <class R>
struct FieldCodec<Boxed<R>> {
  static bool Decode(Boxed<R>& h, simdjson::dom::element e, const DecodeContext& ctx) {
    if (h) return R::DecodeAgain(*h, e, ctx);
    return R::DecodeFresh(h.emplace(), e, ctx);
  }
  static void Clear(Boxed<R>& h) { h.reset(); }
  static bool Present(const Boxed<R>& h, bool required) { return required || h.has_value(); }
  static void Write(const Boxed<R>& h, JsonWriter& w) {
    if (h)
      h->WriteJson(w);
    else
      w.Null();
  }
  static nlohmann::json ToGeneric(const Boxed<R>& h) { return h ? h->ToMap() : nlohmann::json(); }
};

template <class R>
struct FieldCodec<Held<R>> {
  static bool Decode(Held<R>& h, simdjson::dom::element e, const DecodeContext& ctx) {
    if (h.allocated()) return R::DecodeAgain(h.get(), e, ctx);
    return R::DecodeFresh(h.emplace(), e, ctx);
  }
  /// Null decodes into a record held by value as an empty record.
  static void Clear(Held<R>& h) { h.reset(); }
  static bool Present(const Held<R>&, bool) { return true; }
  static void Write(const Held<R>& h, JsonWriter& w) { h.get().WriteJson(w); }
  static nlohmann::json ToGeneric(const Held<R>& h) { return h.get().ToMap(); }
};

template <class V>
struct FieldCodec<TriMap<V>> {
  using MapCodec = ValueCodec<std::map<std::string, V>>;

  /// Members of several case variants of the key merge into one map.
  static bool Decode(TriMap<V>& h, simdjson::dom::element e, const DecodeContext& ctx) {
    if (!e.is_object()) return false;
    if constexpr (!TriMap<V>::kNullable) {
      return MapCodec::Decode(e, ctx, h.set());
    } else {
      // A list or map decoded from null is null, not empty: the holder notes it.
      return MapCodec::Decode(e, ctx, h.set(), [&h](std::string_view key, bool null) {
        h.note_null(std::string(key), null);
      });
    }
  }
  static void Clear(TriMap<V>& h) { h.unset(); }
  static bool Present(const TriMap<V>& h, bool required) { return required || h.is_set(); }
  static void Write(const TriMap<V>& h, JsonWriter& w) {
    if (h.state() != TriMap<V>::State::kSet) return w.Null();
    if constexpr (!TriMap<V>::kNullable) {
      MapCodec::Write(h.map(), w);
    } else {
      MapCodec::Write(h.map(), w,
                      [&h](const std::string& key, const V& item) { return h.is_null(key, item); });
    }
  }
  static nlohmann::json ToGeneric(const TriMap<V>& h) {
    if (h.state() != TriMap<V>::State::kSet) return nlohmann::json();
    nlohmann::json out = MapCodec::ToGeneric(h.map());
    if constexpr (TriMap<V>::kNullable) {
      for (const auto& [key, item] : h.map()) {
        if (h.is_null(key, item)) out[key] = nullptr;
      }
    }
    return out;
  }
};

/// Free-form objects; null is absent.
template <>
struct FieldCodec<nlohmann::json> {
  /// Members of several case variants of the key merge into one object.
  static bool Decode(nlohmann::json& h, simdjson::dom::element e, const DecodeContext& ctx) {
    if (!e.is_object()) return false;
    if (!h.is_object()) return sdk::ToGeneric(e, ctx, h);
    auto& members = h.get_ref<nlohmann::json::object_t&>();
    for (auto member : AsObject(e)) {
      if (!sdk::ToGeneric(member.value, ctx, members[std::string(member.key)])) return false;
    }
    return true;
  }
  static void Clear(nlohmann::json& h) { h = nullptr; }
  static bool Present(const nlohmann::json& h, bool required) { return required || !h.is_null(); }
  static void Write(const nlohmann::json& h, JsonWriter& w) { w.Generic(h); }
  static nlohmann::json ToGeneric(const nlohmann::json& h) { return h; }
};

template <class H>
bool FieldOpsOf<H>::Decode(void* holder, simdjson::dom::element value, const DecodeContext& ctx) {
  return FieldCodec<H>::Decode(*static_cast<H*>(holder), value, ctx);
}
template <class H>
void FieldOpsOf<H>::Clear(void* holder) {
  FieldCodec<H>::Clear(*static_cast<H*>(holder));
}
template <class H>
bool FieldOpsOf<H>::Present(const void* holder, bool required) {
  return FieldCodec<H>::Present(*static_cast<const H*>(holder), required);
}
template <class H>
void FieldOpsOf<H>::Write(const void* holder, JsonWriter& w) {
  FieldCodec<H>::Write(*static_cast<const H*>(holder), w);
}
template <class H>
nlohmann::json FieldOpsOf<H>::ToGeneric(const void* holder) {
  return FieldCodec<H>::ToGeneric(*static_cast<const H*>(holder));
}
template <class H>
const FieldOps FieldOpsOf<H>::kOps = {&FieldOpsOf<H>::Decode, &FieldOpsOf<H>::Clear,
                                      &FieldOpsOf<H>::Present, &FieldOpsOf<H>::Write,
                                      &FieldOpsOf<H>::ToGeneric};

// The holder kinds of most properties, one list for their declarations here
// and their one compilation in model_fields.cc.
#define ZEL_SDK_RUNTIME_HOLDERS(X)              \
  X(std::string)                                \
  X(int32_t)                                    \
  X(float)                                      \
  X(bool)                                       \
  X(nlohmann::json)                             \
  X(std::optional<std::string>)                 \
  X(std::optional<int32_t>)                     \
  X(std::optional<float>)                       \
  X(std::optional<bool>)                        \
  X(std::optional<std::vector<std::string>>)    \
  X(std::optional<std::vector<int32_t>>)        \
  X(std::optional<std::vector<float>>)          \
  X(std::optional<std::vector<bool>>)           \
  X(std::optional<std::vector<nlohmann::json>>) \
  X(TriMap<std::string>)                        \
  X(TriMap<int32_t>)                            \
  X(TriMap<float>)                              \
  X(TriMap<bool>)                               \
  X(TriMap<nlohmann::json>)

#define ZEL_SDK_DECLARE_HOLDER_OPS(H) extern template struct FieldOpsOf<H>;
ZEL_SDK_RUNTIME_HOLDERS(ZEL_SDK_DECLARE_HOLDER_OPS)
#undef ZEL_SDK_DECLARE_HOLDER_OPS

/// The schema entry of the property `member` under `key`; its place in the
/// record is measured on `probe`, any record of the type. A `required` list,
/// map or free-form object is written as null when absent.
template <class C, class H>
FieldInfo MakeField(const C& probe, H C::*member, std::string_view key, bool required = false) {
  const char* base = reinterpret_cast<const char*>(&probe);
  const char* holder = reinterpret_cast<const char*>(&(probe.*member));
  return FieldInfo{key, static_cast<std::size_t>(holder - base), &FieldOpsOf<H>::kOps, required};
}

}  // namespace sdk
