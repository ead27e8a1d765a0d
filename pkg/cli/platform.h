// What the platform client works with: the run's client state and the
// services through which it reaches the outside (environment, disk, HTTP,
// clock, external programs).
//
// A `Platform` is a cheap value of references; the state it names belongs to
// the caller: the process-wide `State()` in the program, a fresh
// `ClientState` in a test. Every function of this package that reads or
// changes the run's state takes one.
//
//   cli::ClientState state;
//   cli::Platform p{state, env, disk, http, clock, runner};
//   auto org = cli::GetOrgInfo(p);
#pragma once

#include <memory>

#include "pkg/cli/settings.h"
#include "pkg/config/environment.h"
#include "pkg/files/disk.h"
#include "pkg/files/files.h"
#include "pkg/proc/runner.h"
#include "pkg/sdk/curl_http_client.h"
#include "pkg/sdk/http_client.h"
#include "pkg/timeutil/clock.h"

namespace cli {

struct Platform {
  ClientState& state;
  const config::Environment& env;
  files::Disk& disk;
  std::shared_ptr<sdk::HttpClient> http;
  const timeutil::Clock& clock;
  proc::Runner& runner;
};

/// The limits of the tool's HTTP calls: the client's defaults (5 minutes per
/// call, 256 MiB of answer held in memory), or the settings
/// "ZEL_HTTP_TIMEOUT" (whole seconds) and "ZEL_HTTP_MAX_ANSWER_BYTES" when
/// they hold a positive number.
sdk::CurlTimeouts HttpLimits(const config::Environment& env);

/// The limits of the input files the commands read (`files::ReadInputFile`):
/// the defaults (64 MiB for a values file, 1 MiB for the others), or the
/// settings "ZEL_MAX_VALUES_FILE_BYTES" and "ZEL_MAX_INPUT_FILE_BYTES" when
/// they hold a positive number.
files::InputLimits InputFileLimits(const config::Environment& env);

/// The program's: the process-wide state, environment, disk, HTTP client
/// (with `HttpLimits` of the process environment), clock and program runner.
Platform ProcessPlatform();

}  // namespace cli
