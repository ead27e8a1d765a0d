// The typed decoders, error models and bodies the generated executors hand to
// `ApiClientCore::Execute` (see operation_support.h). Only the operations'
// sources read this header: it brings the JSON codecs and the parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"
#include "pkg/sdk/client_core.h"
#include "pkg/sdk/model/json_codec.h"
#include "pkg/sdk/model/json_reader.h"
#include "pkg/sdk/operation_support.h"
#include "pkg/sdk/request.h"

namespace sdk {

namespace operation_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

inline errors::Error XmlUnsupported() {
  return errors::Error("xml: decoding an XML body is not supported");
}

/// Reads the JSON text `body` into the fresh value `out`. The text null reads
/// as nothing (`*null` set, `out` untouched). A free-form object accepts only
/// a JSON object.
template <class T>
errors::Status ReadJson(std::string_view body, T& out, bool* null) {
  return DecodeTextWith(
      body,
      [&out, null](const simdjson::dom::element& e, const DecodeContext& ctx) -> errors::Status {
        *null = e.is_null();
        if (*null) return errors::Ok();
        if constexpr (std::is_same_v<T, nlohmann::json>) {
          if (!e.is_object()) {
            return errors::Error(std::string("json: cannot unmarshal ") + KindName(e) +
                                 " into object");
          }
        }
        return DecodeElement(e, ctx, out);
      });
}

}  // namespace operation_detail

/// A decoder that fills `out` (a text, an optional value or a list) from a
/// successful answer's body. A value is stored only when it decoded whole.
template <class T>
BodyDecoder DecodeInto(T& out) {
  return [&out](std::string_view body, BodyFormat format) -> errors::Status {
    if constexpr (std::is_same_v<T, std::string>) {
      out.assign(body);
      return errors::Ok();
    } else {
      if (format == BodyFormat::kXml) return operation_detail::XmlUnsupported();
      if constexpr (operation_detail::IsOptional<T>::value) {
        typename T::value_type value{};
        bool null = false;
        errors::Status s = operation_detail::ReadJson(body, value, &null);
        if (s.ok() && !null) out = std::move(value);
        return s;
      } else {
        T value{};
        bool null = false;
        errors::Status s = operation_detail::ReadJson(body, value, &null);
        if (s.ok()) out = std::move(value);
        return s;
      }
    }
  };
}

/// The error model of a record, list or free-form object `T`: a fresh empty
/// `T` per failed answer (a free-form object starts as `{}`), filled from the
/// body as JSON.
template <class T>
ErrorModel JsonErrorModel() {
  ErrorModel m;
  m.kind = ResultKind::kJson;
  m.make = []() -> std::any {
    if constexpr (std::is_same_v<T, nlohmann::json>) {
      return nlohmann::json::object();
    } else {
      return T{};
    }
  };
  m.fill = [](std::any& model, std::string_view body, BodyFormat format) -> errors::Status {
    if (format == BodyFormat::kXml) return operation_detail::XmlUnsupported();
    T value{};
    bool null = false;
    errors::Status s = operation_detail::ReadJson(body, value, &null);
    if (s.ok() && !null) model = std::move(value);
    return s;
  };
  return m;
}

/// A JSON body that is a list or a free-form object; an unset one is written
/// as the JSON text null.
template <class T>
RequestBody JsonBody(RequestBody::Kind kind, std::optional<T> value) {
  return RequestBody::Json(kind, [v = std::move(value)]() -> errors::Result<std::string> {
    if (!v) return std::string("null");
    return EncodeJson(*v);
  });
}

}  // namespace sdk
