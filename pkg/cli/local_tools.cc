/*
 * Asks programs on the machine through the platform's runner and turns the outcome into a record
 * or an error. The identity query passes through the run, its exit status, the JSON parse and the
 * field readers, and stops at the first failure. The installation checks search the path without
 * running the program; a miss is logged with advice and also returned as a short error.
 */
#include "pkg/cli/local_tools.h"

#include <simdjson.h>

#include "pkg/cli/json_fields.h"
#include "pkg/logger/logger.h"

namespace cli {
namespace {

// The installation notice: each line after three tabs, between line breaks.
std::string Notice(std::initializer_list<std::string> lines) {
  // A single line "a" becomes a line break, three tabs, "a", a line break and three closing tabs.
  std::string text = "\n";
  for (const auto& line : lines) text += "\t\t\t" + line + "\n";
  return text + "\t\t\t";
}

}  // namespace

errors::Result<CallerIdentityResponse> GetAwsCallerIdentity(Platform& p,
                                                            const std::string& profile) {
  auto run = p.runner.Run(
      {.program = "aws", .args = {"sts", "get-caller-identity", "--profile", profile}});
  // Joins two failures into one status: a program that did not start has no run to ask, so its
  // error comes from the result itself.
  errors::Status failure = run ? run->ExitError() : errors::Status(run.error());
  if (!failure) {
    logger::Log().Error("failed to fetch aws caller identity : {}", failure.error().Message());
    // The exit failure goes to the log and the program's own output to the caller; without a run
    // there is no output to pass on.
    return errors::Error(run ? run->output : "");
  }
  simdjson::dom::parser parser;
  auto root = json::Parse(parser, run->output);
  if (!root) return root.error();
  CallerIdentityResponse r;
  // The readers write into `r` by reference while ReadObject runs. Keys missing from the answer
  // are no error, so {} gives a record with three empty members.
  auto st = json::ReadObject(
      *root, "CallerIdentityResponse",
      {
          {"UserId", [&](json::Element e) { return json::ReadText(e, &r.UserId); }},
          {"Account", [&](json::Element e) { return json::ReadText(e, &r.Account); }},
          {"Arn", [&](json::Element e) { return json::ReadText(e, &r.Arn); }},
      });
  if (!st) return st.error();
  return r;
}

errors::Status CheckAwsInstallation(Platform& p) {
  auto found = p.runner.LookPath("aws");
  if (found) return errors::Ok();
  logger::Log().Error("{}",
                      Notice({"Could not locate aws in $PATH.",
                              "You need to install aws before running this command.",
                              "If aws is installed make sure it's in the $PATH environment "
                              "variable.",
                              std::string("For installing aws refer: ") + kAwsCliInstallGuide}));
  return errors::Error("could not locate aws in $PATH : " + found.error().Message());
}

errors::Status CheckDockerInstallation(Platform& p) {
  auto found = p.runner.LookPath("docker");
  if (found) return errors::Ok();
  logger::Log().Error("{}", Notice({"Could not locate docker in $PATH.",
                                    "You need to install docker before running this command.",
                                    "If docker is installed make sure it's in the $PATH "
                                    "environment variable."}));
  return errors::Error("could not locate docker in $PATH : " + found.error().Message());
}

}  // namespace cli
