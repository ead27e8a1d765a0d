// Decoding and encoding whole JSON bodies: a record, a list or map of records,
// a string, a scalar, a list or map of those, or a generic value. The
// operations decode results and encode bodies through these.
//
//   std::vector<V1Pod> pods;
//   errors::Status s = sdk::DecodeJson(body, pods);
//   errors::Result<std::string> text = sdk::EncodeJson(pods);
//
// A record decodes by its own UnmarshalJSON rules; a list or map of records
// hands each element to them (null gives an empty record). Any other kind
// fails with an error when the text holds a value of another kind.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"
#include "pkg/sdk/model/json_reader.h"
#include "pkg/sdk/model/json_writer.h"
#include "pkg/sdk/model/model_fields.h"

namespace sdk {

namespace codec_internal {

template <class T>
struct KindName {
  static std::string Get() {
    if constexpr (RecordType<T>)
      return std::string(T::Schema().name());
    else if constexpr (std::is_same_v<T, std::string>)
      return "string";
    else if constexpr (std::is_same_v<T, int32_t>)
      return "int32";
    else if constexpr (std::is_same_v<T, float>)
      return "float32";
    else if constexpr (std::is_same_v<T, bool>)
      return "bool";
    else
      return "object";
  }
};
template <class E>
struct KindName<std::vector<E>> {
  static std::string Get() { return "list of " + KindName<E>::Get(); }
};
template <class V>
struct KindName<std::map<std::string, V>> {
  static std::string Get() { return "map of " + KindName<V>::Get(); }
};

template <class T>
errors::Error Mismatch(simdjson::dom::element e) {
  return errors::Error(std::string("json: cannot unmarshal ") + sdk::KindName(e) + " into " +
                       KindName<T>::Get());
}

template <class T>
struct IsRecordList : std::false_type {};
template <RecordType R>
struct IsRecordList<std::vector<R>> : std::true_type {};
template <class T>
struct IsRecordMap : std::false_type {};
template <RecordType R>
struct IsRecordMap<std::map<std::string, R>> : std::true_type {};

}  // namespace codec_internal

/// Decodes an element of a parsed document into `out`.
template <class T>
errors::Status DecodeElement(simdjson::dom::element e, const DecodeContext& ctx, T& out) {
  if constexpr (RecordType<T>) {
    return out.UnmarshalElement(e, ctx);
  } else if constexpr (codec_internal::IsRecordList<T>::value) {
    if (e.is_null()) {
      out.clear();
      return errors::Ok();
    }
    if (!e.is_array()) return codec_internal::Mismatch<T>(e);
    T items;
    simdjson::dom::array array = AsArray(e);
    items.reserve(array.size());
    for (simdjson::dom::element item : array) {
      errors::Status s = items.emplace_back().UnmarshalElement(item, ctx);
      if (!s.ok()) return s;
    }
    out = std::move(items);
    return errors::Ok();
  } else if constexpr (codec_internal::IsRecordMap<T>::value) {
    if (e.is_null()) {
      out.clear();
      return errors::Ok();
    }
    if (!e.is_object()) return codec_internal::Mismatch<T>(e);
    T items;
    for (auto member : AsObject(e)) {
      auto& slot = items[std::string(member.key)];
      slot = typename T::mapped_type();
      errors::Status s = slot.UnmarshalElement(member.value, ctx);
      if (!s.ok()) return s;
    }
    out = std::move(items);
    return errors::Ok();
  } else {
    std::string error = OutOfRangeError(ctx, e);
    if (!error.empty()) return errors::Error(error);
    if constexpr (std::is_same_v<T, nlohmann::json>) {
      nlohmann::json value;
      ToGeneric(e, ctx, value);
      out = std::move(value);
      return errors::Ok();
    } else {
      if (e.is_null()) return errors::Ok();  // null leaves a plain value as it is
      T value{};
      if (!ValueCodec<T>::Decode(e, ctx, value)) return codec_internal::Mismatch<T>(e);
      out = std::move(value);
      return errors::Ok();
    }
  }
}

/// Decodes the JSON text `text` into `out`.
template <class T>
errors::Status DecodeJson(std::string_view text, T& out) {
  return DecodeTextWith(text, [&out](const simdjson::dom::element& e, const DecodeContext& ctx) {
    return DecodeElement(e, ctx, out);
  });
}

/// Decodes the JSON text `text` into a new T.
template <class T>
errors::Result<T> DecodeJsonAs(std::string_view text) {
  T value{};
  errors::Status s = DecodeJson(text, value);
  if (!s.ok()) return s.error();
  return value;
}

/// Writes `value` into `w`.
template <class T>
void EncodeInto(const T& value, JsonWriter& w) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    w.Generic(value);
  } else {
    ValueCodec<T>::Write(value, w);
  }
}

/// The compact JSON text of `value`; fails on NaN and infinities.
template <class T>
errors::Result<std::string> EncodeJson(const T& value) {
  return WriteJsonText([&value](JsonWriter& w) { EncodeInto(value, w); });
}

}  // namespace sdk
