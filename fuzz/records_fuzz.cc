// Fuzzes the record decoder with arbitrary text: decoding must never crash,
// hang or leak, whatever the text; what a record encodes must be JSON that
// decodes again; and a text decodes the same whatever was decoded before it
// (the key look-up remembers member orders between objects).
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/sdk/model/json_codec.h"
#include "pkg/sdk/model/testdata/models.h"

namespace {

template <class R>
void Check(std::string_view text) {
  R record;
  bool decoded = record.UnmarshalJSON(text).ok();
  (void)record.ToMap();
  auto out = record.MarshalJSON();
  R twice;
  if (twice.UnmarshalJSON(text).ok() != decoded) std::abort();
  auto out_twice = twice.MarshalJSON();
  if (out.ok() != out_twice.ok() || (out.ok() && *out != *out_twice)) std::abort();
  if (!out.ok()) return;  // only NaN or infinities fail, which decoding cannot produce
  R again;
  if (!again.UnmarshalJSON(*out).ok()) std::abort();
  if (!again.MarshalJSON().ok()) std::abort();
  if (!sdk::DecodeJsonAs<nlohmann::json>(*out).ok()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Check<sdk::testrecords::THolder>(text);
  Check<sdk::testrecords::TRequired>(text);
  std::vector<sdk::testrecords::THolder> list;
  if (sdk::DecodeJson(text, list).ok()) {
    if (!sdk::EncodeJson(list).ok()) std::abort();
  }
  std::map<std::string, sdk::testrecords::TIntOrString> map;
  (void)sdk::DecodeJson(text, map);
  auto generic = sdk::DecodeJsonAs<nlohmann::json>(text);
  if (generic.ok() && !sdk::EncodeJson(*generic).ok()) std::abort();
  return 0;
}
