// Fuzzes the small readers of what callers send the server components: the
// Lambda template input, the caller's claims, database settings, an
// infrastructure detail and a workflow task (JSON texts), and paging (query
// parameters). Reading never crashes
// or leaks, and what reads is written back as a text that reads back the
// same. The first byte picks the reader; the rest is its input (for paging:
// limit, page and sort, one a line).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "internal/core/pagination.h"
#include "internal/infra/infra.h"
#include "internal/workflows/runs/requests.h"
#include "pkg/strutil/quote.h"
#include "pkg/types/claims.h"
#include "pkg/types/sam.h"
#include "repkg/db/model.h"

namespace {

void Require(bool ok, const char* what, std::string_view text) {
  if (ok) return;
  std::fprintf(stderr, "%s\ninput: %s\n", what, strutil::Quote(text).c_str());
  std::abort();
}

void LambdaInput(const std::string& text) {
  auto in = types::SamConfigForLambdaInputFromJson(text);
  if (!in.ok()) return;
  std::string written = types::ToJson(*in).dump();
  auto again = types::SamConfigForLambdaInputFromJson(written);
  Require(again.ok(), "the written Lambda input does not read", text);
  Require(types::ToJson(*again).dump() == written, "the written Lambda input reads as another",
          text);
}

void Claims(const std::string& text) {
  auto c = types::ClaimsFromJson(text);
  if (!c.ok()) return;
  auto again = types::ClaimsFromJson(types::ToJson(*c));
  Require(again.ok(), "the written claims do not read", text);
  Require(again->Roles == c->Roles && again->OrgID == c->OrgID && again->UserID == c->UserID &&
              again->TenantIds == c->TenantIds,
          "the written claims read as others", text);
}

void Paging(const std::string& text) {
  size_t a = text.find('\n');
  size_t b = a == std::string::npos ? a : text.find('\n', a + 1);
  std::map<std::string, std::string> query = {{"limit", text.substr(0, a)}};
  if (a != std::string::npos)
    query["page"] = text.substr(a + 1, b == std::string::npos ? b : b - a - 1);
  if (b != std::string::npos) query["sort"] = text.substr(b + 1);
  auto p = internal::core::Pagination::FromQuery(query);
  if (!p.ok()) return;
  auto again = internal::core::Pagination::FromQuery(
      {{"limit", std::to_string(p->Limit)}, {"page", std::to_string(p->Page)}, {"sort", p->Sort}});
  Require(
      again.ok() && again->Limit == p->Limit && again->Page == p->Page && again->Sort == p->Sort,
      "the paging figures read back as others", text);
  int64_t offset = p->GetOffset();
  Require(offset >= 0 && p->GetLimit() >= 1 && p->GetLimit() <= internal::core::MaxPageSize(),
          "the paging figures are out of range", text);
}

void InfraDetail(const std::string& text) {
  auto d = internal::infra::InfraDetailFromJson(text);
  if (!d.ok()) return;
  std::string written = internal::infra::ToJson(*d);
  auto again = internal::infra::InfraDetailFromJson(written);
  Require(again.ok(), "the written infrastructure detail does not read", text);
  Require(internal::infra::ToJson(*again) == written,
          "the written infrastructure detail reads as another", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      LambdaInput(text);
      break;
    case 1:
      Claims(text);
      break;
    case 2:
      (void)repkg::db::DatabaseConfigFromJson(text);
      break;
    case 3:
      Paging(text);
      break;
    case 4:
      InfraDetail(text);
      break;
    case 5:
      (void)internal::workflows::runs::WorkflowRunCreateRequestFromJson(text);
      break;
  }
  return 0;
}
