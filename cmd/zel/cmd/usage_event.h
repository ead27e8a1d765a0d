// The usage event: after the run function of a command has finished, one
// event goes to the analytics service with the command's path, its flags and
// arguments, the tool's version and the outcome. The run functions know
// nothing of it: `attachPosthogSender` wraps them once, when the tree is
// built. Sending never changes a command's result, and a failed delivery is
// never shown.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/cli/platform.h"
#include "pkg/command/command.h"
#include "pkg/errors/error.h"
#include "pkg/posthog/client.h"

namespace cmd {

/// Wraps the run function of `c` and of every command below it, in name
/// order, except the commands the exclusion table names ("zel", the root,
/// whose children are still visited). Commands added later are not wrapped.
void attachPosthogSender(command::Command& c, const cli::Platform& p);

/// The flags of `c` (own, persistent and inherited), in name order, by their
/// kind, except "help", "secret" and "cr-access-token". A text flag given on
/// the command line that names a readable YAML or JSON file whose top level
/// is a map becomes {"name": <text>, "content": <the map without its
/// "password", "accessToken", "secret", "auth" and "auths" entries at any
/// depth, nor the "key" of a map that holds a "secret">}, read through `disk`
/// when it is a regular file of at most `files::kMaxConfigFileBytes` in the
/// working folder, as written and as resolved (`files::PlaceOf`); any other
/// value stays text. The entries of a "set" flag leave out their assignments
/// through those names ("db.password=x") and what the flag split off them
/// (`strvals::WithoutAssignmentsTo`).
nlohmann::json ListFlags(command::Command& c, files::Disk& disk);

/// The event for a finished run of `c` ("CI" read from the platform's
/// environment, the time from its clock). Its error text has what "flags"
/// leaves out of the "set" flag, where the text quotes it, as "<left out>".
posthog::Event UsageEvent(command::Command& c, const command::Args& args,
                          const errors::Status& result, const cli::Platform& p);

/// Builds the event and sends it, waiting for the outcome (bounded), which
/// is ignored.
void sendPosthogCliEvent(command::Command& c, const command::Args& args,
                         const errors::Status& result, const cli::Platform& p);

}  // namespace cmd
