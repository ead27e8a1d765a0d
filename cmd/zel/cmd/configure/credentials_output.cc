/*
 * Turns credentials into shell text and credential failures into log lines for the commands that
 * fetch them. The functions keep no state, and logging an error leaves it to the caller to return
 * it.
 */
#include "cmd/zel/cmd/configure/credentials_output.h"

#include <any>

#include "pkg/logger/logger.h"
#include "pkg/sdk/generic_error.h"
#include "pkg/sdk/model/models.h"
#include "pkg/strutil/quote.h"

namespace cmd::configure {

std::string ExportLine(std::string_view name, std::string_view value) {
  return "export " + std::string(name) + "=" + strutil::ShellSingleQuote(value) + "\n";
}

errors::Error InvalidFormat() {
  return errors::Error("invalid format specified. Only 'json' and 'eval' are supported");
}

void LogCredentialsError(const errors::Error& error) {
  const auto* failed = error.As<sdk::GenericOpenAPIError>();
  if (failed == nullptr) return;
  // The pointer form of `any_cast` gives null for a model of another type instead of throwing, so
  // such an error is passed over without a log line.
  const auto* record = std::any_cast<sdk::TessaryAPIError>(&failed->Model());
  if (record == nullptr) return;
  if (auto text = record->MarshalJSON()) logger::Log().Error("{}", *text);
}

}  // namespace cmd::configure
