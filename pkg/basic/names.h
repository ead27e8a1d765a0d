// The rule for environment names, shared by the tool and the server.
#pragma once

#include <string_view>

#include "pkg/errors/error.h"

namespace basic {

/// No error when the whole of `name` matches ^[a-z]([a-z0-9]{0,29}[a-z0-9])?$
/// (1 to 31 characters of a-z and 0-9, a letter first); otherwise
/// `errors::ErrInvalidEnvironmentName`.
errors::Status CheckIfNameIsValidAndReturnError(std::string_view name);

}  // namespace basic
