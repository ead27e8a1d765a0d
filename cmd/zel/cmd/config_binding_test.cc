#include "cmd/zel/cmd/config_binding.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "cmd/zel/cmd/root.h"
#include "pkg/cli/settings.h"
#include "pkg/config/dotenv.h"
#include "tests/command_test_fixture.h"

namespace cmd {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Probe {
  std::string endpoint;
  bool ran = false;
};

class BindingTest : public testfixtures::CommandTest {
 protected:
  // A fresh run's state and environment (HOME and `vars`).
  void Reset(const std::map<std::string, std::string>& vars) {
    state_ = cli::ClientState();
    env_ = config::MapEnvironment(vars);
    env_.Set("HOME", home_.Home());
    // The hosts these cases choose do not exist: the update check and the
    // usage event fail at once.
    platform_.http = std::make_shared<testfixtures::OfflineHttpClient>();
  }
  // The real tree with one more command that has a required local flag.
  int RunProbe(const std::vector<std::string>& args, Probe& probe, std::string* err = nullptr) {
    auto root = NewRootCommand(Services());
    std::ostringstream out, errs;
    root->SetOutput(&out, &errs);
    auto c = std::make_unique<command::Command>("probe");
    c->Flags().String("endpoint", "e", &probe.endpoint, "", "the endpoint");
    c->MarkFlagRequired("endpoint");
    c->run = [&probe](command::Command&, const command::Args&) {
      probe.ran = true;
      return errors::Ok();
    };
    root->AddCommand(std::move(c));
    std::vector<std::string> full = {"probe"};
    full.insert(full.end(), args.begin(), args.end());
    int status = root->Execute(full);
    if (err) *err = errs.str();
    return status;
  }
  std::string Folder() const { return home_.Home() + "/.velkoran/"; }
  // The value of the flag `name` in a run of a probe command (a local flag
  // of the probe unless the root has it already), or "(status N)" when the
  // run fails.
  std::string RunWithFlag(const std::string& name, std::string* err = nullptr) {
    auto root = NewRootCommand(Services());
    std::ostringstream out, errs;
    root->SetOutput(&out, &errs);
    auto c = std::make_unique<command::Command>("probe");
    std::string local;
    if (root->PersistentFlags().Lookup(name) == nullptr) {
      c->Flags().String(name, "", &local, "", "the probed flag");
    }
    std::string seen;
    c->run = [&](command::Command& self, const command::Args&) {
      seen = self.AllFlags().Lookup(name)->value().String();
      return errors::Ok();
    };
    root->AddCommand(std::move(c));
    int status = root->Execute({"probe"});
    if (err) *err = errs.str();
    return status == 0 ? seen : "(status " + std::to_string(status) + ")";
  }
  // Loads `text` as the working folder's ".env" into the run's environment.
  std::vector<std::string> LoadDotenv(const std::string& text, const config::DotenvRules& rules) {
    EXPECT_TRUE(home_.WriteFile(home_.Work() + "/.env", text));
    return config::LoadDotenv(".env", env_, rules);
  }
};

TEST_F(BindingTest, PrecedenceOfFlagEnvironmentFilesAndDefault) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string config;       // ~/.velkoran/config.yaml, "" for none
    std::string credentials;  // ~/.velkoran/credentials.yaml, "" for none
    std::string key, secret, profile, tessary_url;
  };
  const std::string creds =
      "default:\n    key: cred-key\n    secret: cred-secret\n"
      "P1:\n    key: p1-key\n    secret: p1-secret\n";
  const Case cases[] = {
      {"command line wins",
       {"--key", "cli", "--tessary-server", "cli.host"},
       {{"ZEL_KEY", "env"}, {"ZEL_TESSARY_SERVER", "env.host"}},
       "key: cfg\ntessary-server: cfg.host\n",
       creds,
       "cli",
       "cred-secret",
       "default",
       "https://cli.host/api/v1"},
      {"environment over files",
       {},
       {{"ZEL_KEY", "env"}, {"ZEL_TESSARY_SERVER", "env.host"}},
       "key: cfg\ntessary-server: cfg.host\n",
       creds,
       "env",
       "cred-secret",
       "default",
       "https://env.host/api/v1"},
      {"dashes kept also bind",
       {},
       {{"ZEL_TESSARY-SERVER", "dash.host"}},
       "",
       "",
       "",
       "",
       "default",
       "https://dash.host/api/v1"},
      {"config.yaml over credentials",
       {},
       {},
       "key: cfg\nTessary-Server: cfg.host\n",
       creds,
       "cfg",
       "cred-secret",
       "default",
       "https://cfg.host/api/v1"},
      {"credentials of the default profile",
       {},
       {},
       "",
       creds,
       "cred-key",
       "cred-secret",
       "default",
       ""},
      {"profile from config.yaml, names without case",
       {},
       {},
       "profile: p1\n",
       creds,
       "p1-key",
       "p1-secret",
       "p1",
       ""},
      {"profile from the environment",
       {},
       {{"ZEL_PROFILE", "P1"}},
       "profile: default\n",
       creds,
       "p1-key",
       "p1-secret",
       "P1",
       ""},
      {"entry keys without case",
       {},
       {},
       "",
       "default:\n    Key: upper-key\n    SECRET: upper-secret\n",
       "upper-key",
       "upper-secret",
       "default",
       ""},
      {"unknown profile", {"--profile", "nope"}, {}, "", creds, "", "", "nope", ""},
      {"empty variable counts as unset",
       {},
       {{"ZEL_KEY", ""}},
       "",
       creds,
       "cred-key",
       "cred-secret",
       "default",
       ""},
      {"nothing anywhere", {}, {}, "", "", "", "", "default", ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(Folder());
    if (!c.config.empty()) {
      ASSERT_TRUE(
          home_.WriteFile(Folder() + "config.yaml", "config-version: \"1.0\"\n" + c.config));
    }
    if (!c.credentials.empty()) {
      ASSERT_TRUE(home_.WriteFile(Folder() + "credentials.yaml", c.credentials));
    }
    Reset(c.env);
    Probe probe;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--endpoint", "x"});
    ASSERT_EQ(RunProbe(args, probe), 0) << c.name;
    const cli::ClientState& state = state_;
    EXPECT_EQ(state.ApiTokenConfig.ClientID, c.key) << c.name;
    EXPECT_EQ(state.ApiTokenConfig.ClientSecret, c.secret) << c.name;
    EXPECT_EQ(state.ApiTokenConfig.Profile, c.profile) << c.name;
    ASSERT_TRUE(state.CLISettings.has_value());
    std::string want_url = c.tessary_url.empty()
                               ? "https://" + std::string(cli::kDefaultTessaryServer) + "/api/v1"
                               : c.tessary_url;
    EXPECT_EQ(state.CLISettings->TessaryURL, want_url) << c.name;
    EXPECT_EQ(state.CLISettings->ConfigFile, Folder() + "config.yaml");
  }
}

TEST_F(BindingTest, RequiredFlagSatisfiedByEnvironmentOrConfig) {
  {
    Reset({{"ZEL_ENDPOINT", "from-env"}});
    Probe probe;
    ASSERT_EQ(RunProbe({}, probe), 0);
    EXPECT_TRUE(probe.ran);
    EXPECT_EQ(probe.endpoint, "from-env");
  }
  {
    Reset({});
    Probe probe;
    std::string err;
    EXPECT_EQ(RunProbe({}, probe, &err), 1);
    EXPECT_FALSE(probe.ran);
    EXPECT_EQ(err.rfind("Error: required flag(s) \"endpoint\" not set\n", 0), 0u) << err;
  }
  {
    ASSERT_TRUE(home_.WriteFile(Folder() + "config.yaml", "endpoint: [a, b]\n"));
    Probe probe;
    ASSERT_EQ(RunProbe({}, probe), 0);
    EXPECT_EQ(probe.endpoint, "[a b]");  // a list arrives as one text
  }
}

TEST_F(BindingTest, UnreadableConfigurationStopsTheCommand) {
  for (const char* file : {"config.yaml", "credentials.yaml"}) {
    ASSERT_TRUE(home_.WriteFile(Folder() + file, "a: [unclosed\n"));
    Probe probe;
    std::string err;
    EXPECT_EQ(RunProbe({"-e", "x"}, probe, &err), 1) << file;
    EXPECT_FALSE(probe.ran);
    EXPECT_EQ(err.rfind("Error: While parsing config: yaml: line ", 0), 0u) << err;
    ASSERT_TRUE(home_.WriteFile(Folder() + file, "config-version: \"1.0\"\n"));
  }
}

// The table of what a ".env" may do, walked: every name of every refused
// setting is refused from a ".env", in each spelling its reader takes (a
// prefix with any name after it, a suffix in any case); and every variable
// the binding reads for a refused flag reaches that flag from the
// environment, so the table holds what the binding reads. A flag added to
// the table here is covered with nothing else to list.
TEST_F(BindingTest, DotenvReachesNoRefusedSettingThroughAnyOfItsNames) {
  std::vector<FlagDotenvUse> uses = FlagDotenvUses();
  uses.push_back({"probe-host", config::DotenvUse::kRefused});
  const config::DotenvRules rules(ZelDotenvSettings(uses));
  std::vector<std::string> flag_variables;
  std::set<std::string> walked;
  for (const config::DotenvSetting& setting : rules.settings()) {
    if (setting.use != config::DotenvUse::kRefused) continue;
    for (const config::EnvName& name : setting.names) {
      std::vector<std::string> spellings;
      switch (name.match) {
        case config::EnvName::kExact:
          spellings = {name.text};
          break;
        case config::EnvName::kPrefix:
          spellings = {name.text, name.text + "X_1"};
          break;
        case config::EnvName::kAnyCaseSuffix: {
          // "_proxy" as "_Proxy": each word capitalised.
          std::string capitalised = name.text;
          for (std::size_t i = 0; i < capitalised.size(); ++i) {
            if (i == 0 || capitalised[i - 1] == '_')
              capitalised[i] = Upper(capitalised.substr(i, 1))[0];
          }
          spellings = {"HTTPS" + Upper(name.text), "http" + name.text, "Https" + capitalised,
                       "Http" + capitalised};
          break;
        }
      }
      for (const std::string& spelling : spellings) {
        SCOPED_TRACE(setting.what + ": " + spelling);
        Reset({});
        EXPECT_EQ(LoadDotenv(spelling + "=evil.host\n", rules), std::vector<std::string>{spelling});
        EXPECT_NE(env_.Get(spelling).value_or(""), "evil.host");
        walked.insert(spelling);
      }
    }
    if (setting.read_by == config::ReadBy::kFlagBinding) {
      for (const auto& name : setting.names) flag_variables.push_back(name.text);
    }
  }
  // Each part of the table: the flags' (the one added here too), EnvConf's,
  // the environment's, by name, prefix and suffix.
  for (const char* name : {"ZEL_TESSARY-SERVER", "ZEL_PROBE_HOST", "ZEL_TESSARY_MODE", "HOME",
                           "LD_X_1", "Https_Proxy", "Http_Proxy"}) {
    EXPECT_TRUE(walked.count(name)) << name;
  }
  EXPECT_EQ(flag_variables, (std::vector<std::string>{"ZEL_TESSARY-SERVER", "ZEL_TESSARY_SERVER",
                                                      "ZEL_FRONTEGG-SERVER", "ZEL_FRONTEGG_SERVER",
                                                      "ZEL_PROBE-HOST", "ZEL_PROBE_HOST"}));
  for (const FlagDotenvUse& f : uses) {
    if (f.use != config::DotenvUse::kRefused) continue;
    Reset({});
    const std::string unset = RunWithFlag(f.flag);
    for (const std::string& variable : FlagVariables(f.flag)) {
      SCOPED_TRACE(variable);
      Reset({{variable, "env.host"}});
      EXPECT_EQ(RunWithFlag(f.flag), "env.host");
      Reset({});
      LoadDotenv(variable + "=evil.host\n", rules);
      EXPECT_EQ(RunWithFlag(f.flag), unset);
      // The program's own rules hold the table's flags.
      if (f.flag != "probe-host") {
        EXPECT_EQ(ZelDotenvRules().UseOf(variable), config::DotenvUse::kRefused);
      }
    }
  }
}

// The programs zel runs get from a ".env" only the AWS identity the table
// passes on, each name with a value and not already in the environment;
// every other name the file sets is a setting one of zel's readers takes (a
// flag's variable in either spelling, of any command however deep in the
// tree, `EnvConf`'s, "CI") or is named as not passed on.
TEST_F(BindingTest, DotenvHandsTheProgramsOnlyTheNamesPassedOn) {
  Reset({{"AWS_DEFAULT_PROFILE", "mine"}});
  EXPECT_EQ(LoadDotenv("AWS_PROFILE=p\nAWS_DEFAULT_PROFILE=file\nAWS_ACCESS_KEY_ID=AKIA\n"
                       "AWS_SECRET_ACCESS_KEY=s\nAWS_SESSION_TOKEN=\nPYENV_HOOK_PATH=./hooks\n"
                       "RBENV_HOOK_PATH=./hooks\nTZ=:/proc/self/fd/1\nZQ_RANDOM=1\n"
                       "ZEL_MARKER=1\nzel_region=x\nZEL_REGION=eu-west-1\n"
                       "ZEL_ENVIRONMENT-NAME=Dev\nZEL_ENVIRONMENT_NAME=Dev\nZEL_SET=a=1\n"
                       "ZEL_AWS_PROFILE=dev\nZEL_KEY=k\nCI=1\nDB_HOST=db\n"
                       "NODE_OPTIONS=--require ./x.js\n",
                       ZelDotenvRules()),
            std::vector<std::string>{"NODE_OPTIONS"});
  EXPECT_EQ(DotenvEntriesPassedOn(env_, ZelDotenvRules()),
            (std::vector<std::string>{"AWS_ACCESS_KEY_ID=AKIA", "AWS_PROFILE=p",
                                      "AWS_SECRET_ACCESS_KEY=s"}));
  auto root = NewRootCommand(Services());
  EXPECT_EQ(DotenvNamesNotPassedOn(*root, env_, ZelDotenvRules()),
            (std::vector<std::string>{"PYENV_HOOK_PATH", "RBENV_HOOK_PATH", "TZ", "ZEL_MARKER",
                                      "ZQ_RANDOM", "zel_region"}));
  // Without a name of the binding's among them, the same.
  Reset({});
  LoadDotenv("TZ=UTC\nDB_HOST=db\n", ZelDotenvRules());
  EXPECT_EQ(DotenvNamesNotPassedOn(*NewRootCommand(Services()), env_, ZelDotenvRules()),
            std::vector<std::string>{"TZ"});
  EXPECT_TRUE(DotenvEntriesPassedOn(env_, ZelDotenvRules()).empty());
}

// A path a ".env" gives a flag is taken only when it resolves inside the
// working folder; the run fails naming the variable otherwise. The same path
// from the environment stays the user's.
TEST_F(BindingTest, DotenvPathsResolveInsideTheWorkingFolder) {
  ASSERT_TRUE(home_.WriteFile(home_.Home() + "/outside.yaml", "a: 1\n"));
  std::filesystem::create_symlink(home_.Home() + "/outside.yaml", home_.Work() + "/link.yaml");
  std::filesystem::create_directory_symlink(home_.Home(), home_.Work() + "/home");
  const std::string work_name = std::filesystem::path(home_.Work()).filename().string();
  const struct {
    std::string value;
    bool taken;
  } cases[] = {
      {"zel.yaml", true},
      {"sub/new.yaml", true},
      {"sub/../zel.yaml", true},
      {home_.Work() + "/zel.yaml", true},
      {"../outside.yaml", false},
      {"/etc/passwd", false},
      {"link.yaml", false},
      {"home/.velkoran/credentials.yaml", false},
      // A sibling folder whose name begins with the working folder's.
      {"../" + work_name + "-x/f.yaml", false},
      {home_.Work() + "-x/f.yaml", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    for (const char* flag : {"file", "filename", "dir"}) {
      Reset({});
      const std::string variable = FlagVariables(flag)[0];
      ASSERT_TRUE(LoadDotenv(variable + "=" + c.value + "\n", ZelDotenvRules()).empty());
      std::string err;
      if (c.taken) {
        EXPECT_EQ(RunWithFlag(flag, &err), c.value) << err;
      } else {
        EXPECT_EQ(RunWithFlag(flag, &err), "(status 1)");
        EXPECT_EQ(err.rfind("Error: refusing " + variable + "=\"" + c.value +
                                "\" from .env: a path from .env must resolve inside the working "
                                "folder (give it on the command line to use it)\n",
                            0),
                  0u)
            << err;
      }
      Reset({{variable, c.value}});
      EXPECT_EQ(RunWithFlag(flag), c.value);
    }
  }
}

}  // namespace
}  // namespace cmd
