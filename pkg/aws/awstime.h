// Times as the AWS protocols carry them (ISO 8601 text, epoch seconds,
// RFC 822 header dates) and as the layer's answers hold them: RFC 3339 in
// UTC with the fraction's trailing zeros dropped ("2024-05-01T10:00:00Z").
#pragma once

#include <optional>
#include <string>

#include "pkg/timeutil/timestamp.h"

namespace aws {

std::string FormatRfc3339(timeutil::Time t);
/// ISO 8601 / RFC 3339 text, RFC 822 text or epoch seconds in text.
std::optional<timeutil::Time> ParseAwsTime(const std::string& text);
/// Epoch seconds, to the millisecond; none outside the years 1 to 9999 (or
/// not a number), which no service sends.
std::optional<timeutil::Time> FromEpochSeconds(double seconds);
double ToEpochSeconds(timeutil::Time t);

}  // namespace aws
