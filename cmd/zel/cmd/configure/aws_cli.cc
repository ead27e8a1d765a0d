/*
 * Puts temporary AWS credentials for the current organization into a named AWS CLI profile. The
 * command's flags fill a shared options object, and the run hands its platform, profile and region
 * to one routine. That routine checks the AWS installation, loads the organization, fetches the
 * credentials, checks the values, takes the zel folder's lock and then runs `aws configure set`
 * once per setting. Each step returns its error at once, so a later step can rely on the earlier
 * ones.
 */
#include "cmd/zel/cmd/configure/aws_cli.h"

#include <algorithm>

#include "cmd/zel/cmd/configure/platform_records.h"
#include "pkg/basic/aws_regions.h"
#include "pkg/cli/config_files.h"
#include "pkg/cli/local_tools.h"
#include "pkg/cli/platform_lookups.h"
#include "pkg/cli/settings.h"
#include "pkg/logger/logger.h"
#include "pkg/strutil/quote.h"

namespace cmd::configure {

std::unique_ptr<command::Command> NewAwsCliCommand(const cmdutil::Services& s,
                                                   cmdutil::RunOverride<AwsCliOptions> run) {
  // The flags below write through pointers into this object, so it has to outlive this function;
  // `BindRun` receives the shared pointer for that.
  auto o = std::make_shared<AwsCliOptions>(AwsCliOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>("aws-cli [--region region] [--aws-profile profile]");
  c->short_help = "Create AWS profile and configure credentials for session";
  c->long_help =
      "\nFor configured zel session, this command will generate AWS AccessKeyID, SecretKey & "
      "Session token credentials for current organization. \nIt will configure AWS CLI profile "
      "with given name, default value for profile will be ZEL-ORGNAME";
  c->example = "\n## configure AWS profile\nzel configure aws --region us-east-1 --profile test\n";
  c->Flags().String("region", "", &o->region, "us-east-2",
                    "AWS Region for the credentials/profile");
  c->Flags().String("aws-profile", "", &o->aws_profile, "", "local reference name for aws context");
  c->run = cmdutil::BindRun(o, std::move(run), RunAwsCli);
  return c;
}

errors::Status RunAwsCli(AwsCliOptions& o) {
  o.io.silence_usage = true;
  return configureAwsCliProfileImpl(o.platform, o.aws_profile, o.region);
}

// `setting` picks the rule: a region must be empty or a known region name, any other value must
// hold no control character.
errors::Status CheckAwsCliValue(const std::string& setting, const std::string& value) {
  if (setting == "region") {
    if (value.empty() || basic::IsAWSRegionName(value)) return errors::Ok();
    return errors::Error("refusing the region " + strutil::Quote(value) +
                         " for the AWS CLI: it is not an AWS region name");
  }
  // Without the cast, a signed char would make UTF-8 bytes negative: 0xC3 would read as -61, below
  // 0x20, and an accented profile name would be refused.
  const bool control = std::any_of(value.begin(), value.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (!control) return errors::Ok();
  // Only the profile name is quoted; the other values reaching here are credentials, so the
  // message gives just the setting's name.
  const std::string what = setting == "profile"
                               ? "the AWS CLI profile name " + strutil::Quote(value)
                               : "the " + setting + " sent by the platform";
  return errors::Error("refusing " + what + ": it holds a line end or another control character");
}

// Uses the paths in the settings when they are loaded, else derives them from the home folder. The
// caller owns the lock and holds it as long as it keeps the result.
errors::Result<std::unique_ptr<files::FolderLock>> LockToolFolder(cli::Platform& p) {
  cli::ZelPaths paths;
  if (p.state.CLISettings) {
    const cli::Config& c = *p.state.CLISettings;
    paths = {c.ZelFolder, c.ConfigFile, c.CredentialFile};
  } else {
    auto home = cli::HomeDir(p.env);
    if (!home) return home.error();
    paths = cli::PathsUnder(*home);
  }
  return cli::LockZelFolderCreating(paths, p.disk);
}

// Only ASCII letters change, whatever the locale: "Acme dev" gives "ZEL-ACME DEV".
std::string OrgAwsProfile(const std::string& org_name) {
  std::string upper = org_name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return "ZEL-" + upper;
}

errors::Status configureAwsCliProfileImpl(cli::Platform& p, const std::string& profile,
                                          const std::string& region) {
  if (auto st = cli::CheckAwsInstallation(p); !st) return st;
  auto org = LoadOrg(p);
  if (!org) return org.error();
  logger::Log().Info("Org Details Loaded [Name : {}]", org->Name);
  // A given profile name is used as is, without the "ZEL-" prefix.
  std::string name = profile.empty() ? OrgAwsProfile(org->Name) : profile;

  auto creds = cli::FetchTemporaryAwsCliCredentials(p, region);
  // The detailed cause goes to the log; the caller gets a general message.
  if (!creds) {
    logger::Log().Error("{}", creds.error().Message());
    return errors::Error("failed to generate temporary AWS credentials");
  }
  logger::Log().Info("Temporary Credentails Generated [OrgName : {}, Region : {}]", org->Name,
                     region);

  const std::pair<const char*, std::string> settings[] = {
      {"aws_access_key_id", creds->GetCloudAccessKey()},
      {"aws_secret_access_key", creds->GetCloudAccessToken()},
      {"aws_session_token", creds->GetCloudSessionToken()},
      {"region", region},
  };
  // Checked before the first run, so a refused value leaves the AWS CLI's
  // files as they were.
  if (auto st = CheckAwsCliValue("profile", name); !st) return st;
  for (const auto& [key, value] : settings) {
    if (auto st = CheckAwsCliValue(key, value); !st) return st;
  }
  // Held until return, so it spans all four `aws` runs.
  auto lock = LockToolFolder(p);
  if (!lock) return lock.error();
  std::string last_output;
  // The first failing run ends the loop; settings already written stay in the profile.
  for (const auto& [key, value] : settings) {
    auto run = proc::OutputOrError(
        p.runner, {.program = "aws", .args = {"configure", "set", key, value, "--profile", name}});
    if (!run) return run.error();
    last_output = *run;
  }
  logger::Log().Info("{}", last_output);
  logger::Log().Info("aws profile created/updated with name {} and region {}", name, region);
  return errors::Ok();
}

}  // namespace cmd::configure
