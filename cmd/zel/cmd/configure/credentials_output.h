// What the credential commands of `configure` share: the shell lines they
// print for `eval`, the output-format check and the report of a failed
// credential request.
#pragma once

#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace cmd::configure {

/// "export <name>='<value>'\n", a single quote in `value` written as '\'' so
/// that the value stays one shell word.
std::string ExportLine(std::string_view name, std::string_view value);

/// The error of a `format` that is neither "json" nor "eval".
errors::Error InvalidFormat();

/// Logs at Error the decoded error record of a failed temporary-credentials
/// request, when the platform sent one.
void LogCredentialsError(const errors::Error& error);

}  // namespace cmd::configure
