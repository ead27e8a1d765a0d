// Points in time as "config.yaml" stores them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace timeutil {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

/// RFC 3339 with fractional seconds (trailing zeros dropped) in the local time
/// zone: "2023-09-06T12:08:12.5+02:00", or "...Z" when the local offset is 0.
std::string FormatRFC3339Nano(Time t);

/// Reads the time stamp forms YAML allows: "2006-01-02T15:04:05.999Z07:00",
/// with "t" or a blank for "T", without zone (UTC) or a bare date.
errors::Result<Time> ParseTimestamp(std::string_view text);

}  // namespace timeutil
