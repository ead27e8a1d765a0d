#include "pkg/sdk/model/model_fields.h"

namespace sdk {

// The holder kinds of most properties, compiled here once instead of in every
// record source that holds them.
#define ZEL_SDK_COMPILE_HOLDER_OPS(H) template struct FieldOpsOf<H>;
ZEL_SDK_RUNTIME_HOLDERS(ZEL_SDK_COMPILE_HOLDER_OPS)
#undef ZEL_SDK_COMPILE_HOLDER_OPS

}  // namespace sdk
