/*
 * Fetches an application's variables from the platform and prints them as JSON or dotenv text. The
 * run function reads the values file, hands its text to the look-ups in `fo`, and flattens the
 * deployment or build secret into one list of SecretEnv records. One of two formatters then turns
 * that list into text. The formatters print nothing themselves: the dotenv one reports the keys it
 * dropped through `left_out`, and the run function does the writing and the warning.
 */
#include "cmd/zel/cmd/app/envvars.h"

#include <algorithm>
#include <map>

#include "cmd/zel/cmd/app/envvars_lookup.h"
#include "cmd/zel/cmd/cmdutil/parent.h"
#include "pkg/cli/api_client.h"
#include "pkg/cli/json_fields.h"
#include "pkg/config/dotenv.h"
#include "pkg/files/files.h"
#include "pkg/logger/logger.h"
#include "pkg/strutil/quote.h"

namespace cmd::app {

std::string FormatJSON(const std::vector<SecretEnv>& items) {
  // Without this case an empty list would come out as "[" and "]" on separate lines.
  if (items.empty()) return "[]\n";
  auto boolean = [](bool b) { return b ? "true" : "false"; };
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SecretEnv& e = items[i];
    // The separator goes before each item, so the last one has no trailing comma.
    out += i == 0 ? "\n" : ",\n";
    out += std::string("  {\n    \"is_build_var\": ") + boolean(e.IsBuildVar) +
           ",\n    \"is_runtime_var\": " + boolean(e.IsRuntimeVar) +
           ",\n    \"key\": " + cli::json::Quote(e.Key) +
           ",\n    \"value\": " + cli::json::Quote(e.Value) + "\n  }";
  }
  return out + "\n]\n";
}

std::string FormatDotenv(const std::vector<SecretEnv>& items, bool quote, DotenvLeftOut* left_out) {
  std::map<std::string, std::string> env;
  // The map settles duplicates before the filters below: A=1 followed by A=2 leaves A=2, and a
  // dropped key is reported once.
  for (const SecretEnv& e : items) env[e.Key] = e.Value;
  std::vector<std::string> lines;
  for (const auto& [k, v] : env) {
    if (!config::IsPlainVariableName(k)) {
      if (left_out) left_out->not_names.push_back(k);
      continue;
    }
    if (!quote && v.find_first_of("\r\n") != std::string::npos) {
      if (left_out) left_out->line_ends.push_back(k);
      continue;
    }
    // An unquoted line carries its own newline, while quoted lines get one from the loop below,
    // between lines only. A=1 and B=2 therefore end with a newline unquoted and without one
    // quoted.
    lines.push_back(quote ? k + "=\"" + config::QuoteDotenvValue(v) + "\"" : k + "=" + v + "\n");
  }
  // The map's key order is not the line order: the key "A" comes before "A1", but the line "A1=x"
  // comes before "A=x" because '1' is less than '='.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (quote && i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::unique_ptr<command::Command> NewEnvVarsCommand(const cmdutil::Services& s) {
  auto c = cmdutil::NewParentCommand(
      "envvars COMMAND", "Parent command to manage environment variables of your application");
  c->AddCommand(NewEnvVarsGetCommand(s));
  return c;
}

std::unique_ptr<command::Command> NewEnvVarsGetCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<EnvVarsGetOptions> run) {
  // The flags keep pointers into this record and the bound run uses it after this function has
  // returned, hence shared ownership.
  auto o = std::make_shared<EnvVarsGetOptions>(EnvVarsGetOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>("get -f FILENAME [flags]");
  c->short_help =
      "GET Velkoran environment variables from the provided application yaml file: ZEL_KEY, "
      "ZEL_SECRET, AWS_ACCOUNT_ID";
  c->example = "zel app envvars get -f zel.yaml --format dotenv --type runtime";
  command::FlagSet& f = c->Flags();
  f.String("file", "f", &o->file, "",
           "Path to the zel.yaml file, zel.yaml file is the file used to app deploy");
  f.StringSlice("set", "", &o->set, {},
                "key value pair to provide overrides for the zel.yaml file");
  f.String("format", "", &o->format, "json",
           "format to output the envvars in, can be 'json' or 'dotenv'");
  f.String("type", "", &o->type, "", "type of envvars to get, can be 'buildtime' or 'runtime'");
  f.Bool("quote", "", &o->quote, false,
         "Pass to quote value in dotenv file. Output's format 'KEY=\"VALUE\"'");
  c->run = cmdutil::BindRun(o, std::move(run), RunEnvVarsGet);
  return c;
}

errors::Status RunEnvVarsGet(EnvVarsGetOptions& o) {
  auto values = files::ReadInputFile(o.file, files::Input::kValuesFile, o.platform.disk);
  if (!values) return values.error();
  auto client = cli::GetTessaryClientFromOpenApi(o.platform);
  if (!client) return client.error();

  // Stays empty for a type other than the two below: no look-up is made, and the output is "[]" as
  // JSON or nothing as dotenv.
  std::vector<SecretEnv> items;
  fo::AppFromValues lookup{.values = *values, .file = o.file, .set = o.set};
  if (o.type == "runtime") {
    auto secret = fo::GetDeploymentSecret(*client, lookup);
    if (!secret) return secret.error();
    // Nested records come back as copies: keep each alive while it is walked.
    const sdk::CommonsKubeDeploymentSecret kube = secret->GetKube();
    for (const auto& e : kube.GetEnvs()) {
      // The two booleans come from the branch taken, not from the platform's answer.
      items.push_back({false, true, e.GetKey(), e.GetValue()});
    }
  } else if (o.type == "buildtime") {
    auto secrets = fo::GetBuildSecrets(*client, lookup);
    if (!secrets) return secrets.error();
    const sdk::CommonsBuildSecretsData data = secrets->GetBuildSecretsData();
    for (const auto& e : data.GetData()) {
      items.push_back({true, false, e.GetKey(), e.GetValue()});
    }
  }

  if (o.format == "json") {
    *o.io.out << FormatJSON(items);
  } else if (o.format == "dotenv") {
    // Dropped keys are gathered while formatting and logged afterwards, so the printed text holds
    // variables only.
    DotenvLeftOut left_out;
    *o.io.out << FormatDotenv(items, o.quote, &left_out);
    auto quoted = [](const std::vector<std::string>& keys) {
      std::string names;
      for (const std::string& k : keys) names += (names.empty() ? "" : ", ") + strutil::Quote(k);
      return names;
    };
    if (!left_out.not_names.empty()) {
      logger::Log().Warn("Leaving out keys that are not plain variable names: {}",
                         quoted(left_out.not_names));
    }
    if (!left_out.line_ends.empty()) {
      logger::Log().Warn(
          "Leaving out values that hold a line end, which unquoted dotenv output cannot carry: "
          "{}; pass --quote to keep them",
          quoted(left_out.line_ends));
    }
  } else {
    return errors::Error("invalid format, can only be 'json' or 'dotenv'");
  }
  o.io.out->flush();
  return errors::Ok();
}

}  // namespace cmd::app
