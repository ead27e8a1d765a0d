#include "pkg/sdk/model/model_fields.h"

namespace sdk {

// The holder kinds of most properties, compiled here once instead of in every
// record source that holds them (the list matches the declarations in the header).
template struct FieldOpsOf<std::string>;
template struct FieldOpsOf<int32_t>;
template struct FieldOpsOf<float>;
template struct FieldOpsOf<bool>;
template struct FieldOpsOf<nlohmann::json>;
template struct FieldOpsOf<std::optional<std::string>>;
template struct FieldOpsOf<std::optional<int32_t>>;
template struct FieldOpsOf<std::optional<float>>;
template struct FieldOpsOf<std::optional<bool>>;
template struct FieldOpsOf<std::optional<std::vector<std::string>>>;
template struct FieldOpsOf<std::optional<std::vector<int32_t>>>;
template struct FieldOpsOf<std::optional<std::vector<float>>>;
template struct FieldOpsOf<std::optional<std::vector<bool>>>;
template struct FieldOpsOf<std::optional<std::vector<nlohmann::json>>>;
template struct FieldOpsOf<TriMap<std::string>>;
template struct FieldOpsOf<TriMap<int32_t>>;
template struct FieldOpsOf<TriMap<float>>;
template struct FieldOpsOf<TriMap<bool>>;
template struct FieldOpsOf<TriMap<nlohmann::json>>;

}  // namespace sdk
