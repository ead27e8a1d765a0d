// The check of the tool's version against the one the platform supports.
//
// At most once an hour (the time of the last check that found the tool up to
// date is kept in "config.yaml"), the server configuration is fetched with
// the plain REST client. A version below the minimum is an error; below the
// latest one the user is told, and the time is not recorded, so the check
// repeats on every run until the tool is updated.
#pragma once

#include <string>

#include "pkg/cli/timestamp.h"
#include "pkg/errors/error.h"

namespace cli {

/// The current time. Abstract so tests can fix it; the real clock is
/// SystemClock().
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() const = 0;
};

Clock& SystemClock();

/// Runs the check for the tool's `version`. Only an unsupported version is an
/// error ("zel-cli <version> is not supported. Min supported version: <min>");
/// no "config.yaml", a failed fetch or versions that do not parse let the
/// command go on.
errors::Status CheckForUpdates(const std::string& version, const Clock& clock = SystemClock());

}  // namespace cli
