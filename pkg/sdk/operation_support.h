// What the generated operations share besides the client core: the shared
// service record and the typed answer of an executor. The typed decoders,
// error models and bodies the executors hand to `ApiClientCore::Execute` are in
// operation_codecs.h, which only the operations' sources read.
//
// An executor (generated from api/operations/*.toml) fills an `OperationSpec`
// with its literals and a `CallValues` with the request's values, then:
//
//   ApiResult<std::vector<CommonsDeploymentConfig>> out;
//   CallResult done = common_->client->Execute(kSpec, call, DecodeInto(out.result));
//   out.response = std::move(done.response);
//   out.status = std::move(done.status);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"
#include "pkg/sdk/client_core.h"
#include "pkg/sdk/request.h"

namespace sdk {

/// The one record that all operation groups of a client share: the reference
/// back to the client core through which every operation reaches its
/// configuration. Groups hold no state of their own.
struct service {
  std::shared_ptr<ApiClientCore> client;
};

/// What an operation with a result gives back: the result (an absent record
/// or map, an empty list or text until decoded), the HTTP response (null when
/// none was received; its body stays readable) and the error (ok on success).
/// Unpacks as `auto [result, response, status] = request.Execute();`.
template <class T>
struct ApiResult {
  T result{};
  std::shared_ptr<HttpResponse> response;
  errors::Status status;
};

}  // namespace sdk
