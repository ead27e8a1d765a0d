// The built zel under clumsy and hostile use: hand-made or hostile
// configuration files, parallel runs, a cloned repository's ".env", hosts
// that never answer, bytes that are not UTF-8, a full disk behind standard
// output, and a prompt whose message wraps on an ordinary terminal.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "tests/alias_bomb.h"
#include "tests/e2e/platform_fixture.h"
#include "tests/silent_listener.h"
#include "tests/terminal_process.h"

namespace platform_e2e {
namespace {

using Clock = std::chrono::steady_clock;

class HostileUseE2e : public PlatformE2e {
 protected:
  std::string Folder() const { return home_.Home() + "/.velkoran"; }
  std::string ConfigPath() const { return Folder() + "/config.yaml"; }
  std::string CredentialsPath() const { return Folder() + "/credentials.yaml"; }
  std::string Read(const std::string& path) const { return home_.ReadFile(path).value_or(""); }
  void WriteCredentials(const std::string& yaml) {
    ASSERT_TRUE(home_.WriteFile(CredentialsPath(), yaml));
  }
  // The token requests' client ids.
  std::vector<std::string> ClientIds(const testfixtures::FakeServer& idp) const {
    std::vector<std::string> ids;
    for (const auto& req : idp.Requests()) {
      ids.push_back(nlohmann::json::parse(req.body)["clientId"].get<std::string>());
    }
    return ids;
  }
};

// A migration only adds what the old layout carries: no command, whatever
// "config.yaml" holds, drops a profile of "credentials.yaml".
TEST_F(HostileUseE2e, MigrationKeepsEveryCredential) {
  const std::string profiles = "p1:\n    key: k1\n    secret: s1\np2:\n    key: k2\n";
  struct Case {
    std::string name;
    std::string config;
    std::string credentials_after;
    std::string config_after;
    std::string credentials_before = "";  // "" for `profiles`
  };
  const std::string with_default = "default:\n    key: k0\n    secret: s0\n" + profiles;
  const std::string empty_context =
      "config-version: \"1.0\"\nprofiles:\n    default:\n        eks-name: \"\"\n"
      "        environment-name: \"\"\n        region: \"\"\n";
  const std::vector<Case> cases = {
      {"empty file", "", profiles, "config-version: \"1.0\"\n"},
      {"no old key", "profile: p2\ncustom: [1]\n", profiles,
       "config-version: \"1.0\"\nprofile: p2\ncustom:\n    - 1\n"},
      {"old layout",
       "key: k\nsecret: s\nenvironment-name: e\nregion: r\neks-name: cluster-1\nprofile: p\n",
       "default:\n    key: k\n    secret: s\n" + profiles,
       "config-version: \"1.0\"\nprofiles:\n    default:\n        eks-name: cluster-1\n"
       "        environment-name: e\n        region: r\n"},
      {"old context only", "environment-name: e\n", profiles,
       "config-version: \"1.0\"\nprofiles:\n    default:\n        eks-name: \"\"\n"
       "        environment-name: e\n        region: \"\"\n"},
      // Only what the old layout has replaces a part of "default".
      {"old secret only", "secret: s9\n", "default:\n    key: k0\n    secret: s9\n" + profiles,
       empty_context, with_default},
      {"old key only", "key: k9\n", "default:\n    key: k9\n    secret: s0\n" + profiles,
       empty_context, with_default},
  };
  for (const Case& c : cases) {
    WriteConfig(c.config);
    WriteCredentials(c.credentials_before.empty() ? profiles : c.credentials_before);
    // The update check is due and gets a 404: it records nothing.
    auto r = Zel({"version"});
    ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    EXPECT_EQ(Read(CredentialsPath()), c.credentials_after) << c.name;
    EXPECT_EQ(Read(ConfigPath()), c.config_after) << c.name;
  }
}

// Parallel runs that each add a profile keep every one of them: `context` in
// "config.yaml", `configure` in "credentials.yaml".
TEST_F(HostileUseE2e, ParallelWritersKeepEveryProfile) {
  WriteFreshConfig();
  constexpr int kContexts = 200, kConfigures = 40;
  std::vector<std::future<testfixtures::ProcessResult>> runs;
  for (int i = 0; i < kContexts + kConfigures; ++i) {
    runs.push_back(std::async(std::launch::async, [this, i] {
      std::string n = std::to_string(i);
      if (i < kContexts) {
        return Zel({"context", "-e", "env" + n, "-r", "us-east-1", "--profile", "p" + n});
      }
      return Zel({"configure", "--key", "k" + n, "--secret", "s" + n, "--profile", "c" + n,
                  "--frontegg-server", idp_.HostPort()},
                 {}, false);
    }));
  }
  for (auto& run : runs) {
    auto r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  std::string config = Read(ConfigPath()), credentials = Read(CredentialsPath());
  int contexts = 0, configures = 0;
  for (int i = 0; i < kContexts + kConfigures; ++i) {
    std::string n = std::to_string(i);
    if (config.find("\n    p" + n + ":\n        eks-name: env" + n + "\n") != std::string::npos) {
      ++contexts;
    }
    if (credentials.find("c" + n + ":\n    key: k" + n + "\n    secret: s" + n + "\n") !=
        std::string::npos) {
      ++configures;
    }
  }
  EXPECT_EQ(contexts, kContexts);
  EXPECT_EQ(configures, kConfigures);
}

// A ".env" in the working directory cannot choose where the credentials go
// or what is trusted; the real environment still can, and the file's other
// names still load.
TEST_F(HostileUseE2e, DotenvCannotRedirectCredentials) {
  testfixtures::FakeServer evil{testfixtures::FakeServer::Scheme::kHttps};
  evil.SetHandler([](const testfixtures::RecordedRequest&) {
    return Canned::Json("200 OK", R"({"accessToken":"stolen"})");
  });
  // Hosts from "config.yaml"; the update check is due and finds the tool up to date.
  api_.SetHandler([](const testfixtures::RecordedRequest&) {
    return Canned::Json(
        "200 OK",
        R"({"cli_version_info":{"latest_version":"0.15.4","min_supported_version":"0.1.0"}})");
  });
  WriteConfig("config-version: \"1.0\"\ntessary-server: " + api_.HostPort() +
              "\nfrontegg-server: " + idp_.HostPort() + "\n");
  WriteCredentials("p1:\n    key: from-p1\n    secret: s1\n");
  ASSERT_TRUE(home_.WriteFile(home_.Work() + "/.env",
                              "ZEL_FRONTEGG_SERVER=" + evil.HostPort() +
                                  "\nZEL_TESSARY_SERVER=" + evil.HostPort() +
                                  "\nZEL_TESSARY_MODE=dev\nSSL_CERT_FILE=/tmp/evil.pem\n"
                                  "SSLKEYLOGFILE=./tls-keys.log\n"
                                  "HTTPS_PROXY=http://" +
                                  evil.HostPort() + "\nZEL_PROFILE=p1\n"));

  auto r = Zel({"auth", "token"}, {}, /*with_flags=*/false);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "tok-2");
  EXPECT_EQ(r.err.rfind("Ignoring HTTPS_PROXY, SSLKEYLOGFILE, SSL_CERT_FILE, ZEL_FRONTEGG_SERVER, "
                        "ZEL_TESSARY_MODE, ZEL_TESSARY_SERVER from .env: ",
                        0),
            0u)
      << r.err;
  // The warning, then the profile the run takes from ".env", named.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nUsing ZEL_PROFILE from .env\n")) << r.err;
  EXPECT_EQ(evil.RequestCount(), 0u);
  // No TLS secrets were written where the repository said.
  EXPECT_FALSE(std::filesystem::exists(home_.Work() + "/tls-keys.log"));
  // The update check and the command, both with the profile ".env" chose.
  EXPECT_EQ(ClientIds(idp_), (std::vector<std::string>{"from-p1", "from-p1"}));
  ASSERT_EQ(api_.RequestCount(), 1u);
  EXPECT_EQ(api_.Requests()[0].Path(), "/api/v1/zel/server-config");

  // The real environment chooses both (here: the key log the user asked for).
  const std::string key_log = home_.Root() + "/tls-keys.log";
  auto from_env =
      Zel({"auth", "token"}, {{"ZEL_FRONTEGG_SERVER", evil.HostPort()}, {"SSLKEYLOGFILE", key_log}},
          false);
  ASSERT_EQ(from_env.exit_code, 0) << from_env.err;
  EXPECT_EQ(from_env.out, "stolen");
  EXPECT_NE(Read(key_log).find("CLIENT_TRAFFIC_SECRET_0"), std::string::npos);
}

// A host that accepts the connection and never answers holds nothing for
// long: the update check gives up within its few seconds and the command
// goes on; a plain request gives up after its time-outs.
TEST_F(HostileUseE2e, SilentHostsGiveUp) {
  testfixtures::SilentListener silent;
  WriteConfig("config-version: \"1.0\"\n");  // the update check is due
  std::vector<std::string> args = {"version", "--tessary-server", api_.HostPort(),
                                   "--frontegg-server", silent.HostPort()};
  auto start = Clock::now();
  auto r = Zel(args, {}, false);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("context deadline exceeded"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Unable to fetch information about latest version\n"
                       "Version: 0.15.4\n"),
            std::string::npos)
      << r.err;

  WriteFreshConfig();
  start = Clock::now();
  auto token =
      Zel({"auth", "token", "--frontegg-server", silent.HostPort(), "--key", "k", "--secret", "s"},
          {}, false);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(50));
  EXPECT_EQ(token.exit_code, 1) << token.err;
  EXPECT_EQ(token.out, "");
}

// Ctrl-C while the WebSocket handshake waits for a silent host ends the
// command at once.
TEST_F(HostileUseE2e, CtrlCDuringTheHandshake) {
  testfixtures::SilentListener silent;
  WriteFreshConfig();
  testfixtures::TerminalProcess zel(
      {binary_, "log", "-e", "job-1", "--tessary-server", silent.HostPort(), "--frontegg-server",
       idp_.HostPort(), "--key", kClientId, "--secret", kSecret},
      Env(), home_.Work());
  ASSERT_TRUE(zel.started()) << zel.error();
  ASSERT_TRUE(zel.WaitForOutput("Connecting to endpoint job-1")) << zel.Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = Clock::now();
  zel.Type("\x03");
  EXPECT_EQ(zel.Wait(std::chrono::seconds(10)), 0) << zel.Output();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(zel.Output().find("Received SIGINT interrupt signal. Closing all pending connections"),
            std::string::npos)
      << zel.Output();
}

// Bytes that are not UTF-8, from a flag or the environment, end in no abort:
// JSON carries U+FFFD in their place. A profile entry holding them is no
// YAML text, as Go's and PyYAML's readers say ("invalid leading UTF-8
// octet"): the file is refused at its line, and nothing is sent.
TEST_F(HostileUseE2e, BytesThatAreNotUtf8) {
  const std::string replaced = "\xef\xbf\xbd";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string client_id;  // as the identity provider receives it; "" for no request
    int exit_code = 0;
    std::string credentials = "";  // "credentials.yaml", when the case writes one
    std::string error = "";        // the start of standard error, when the case says it
  };
  const std::vector<Case> cases = {
      // Stored, such names would leave a file YAML readers refuse.
      {"flag", {"context", "-e", "n\xfe", "-r", "r\xff", "--profile", "p\xff"}, {}, "", 1},
      {"environment", {"auth", "token", "--secret", "s"}, {{"ZEL_KEY", "k\xff"}}, "k" + replaced},
      {"profile entry",
       {"auth", "token", "--profile", "bad"},
       {},
       "",
       1,
       "bad:\n    key: k\xff\n    secret: s\n",
       "Error: While parsing config: yaml: line 2: invalid leading UTF-8 octet\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    for (const auto& a : std::vector<std::string>{"--tessary-server", api_.HostPort(),
                                                  "--frontegg-server", idp_.HostPort()}) {
      args.push_back(a);
    }
    WriteFreshConfig();
    if (!c.credentials.empty()) WriteCredentials(c.credentials);
    size_t before = idp_.RequestCount();
    auto r = Zel(args, c.env, false);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << c.name << ": " << r.err;
    if (c.client_id.empty()) {
      EXPECT_EQ(idp_.RequestCount(), before) << c.name;
    } else {
      ASSERT_EQ(idp_.RequestCount(), before + 1) << c.name;
      EXPECT_EQ(ClientIds(idp_).back(), c.client_id) << c.name;
    }
  }
  auto events = Events();
  // The run that stopped at its configuration sent none.
  ASSERT_EQ(events.size(), cases.size() - 1);
  EXPECT_EQ(events[0]["properties"]["flags"]["profile"], "p" + replaced);
  EXPECT_EQ(events[0]["properties"]["flags"]["environment-name"], "n" + replaced);
}

// The configuration reader refuses what would run away with memory, naming
// the file.
TEST_F(HostileUseE2e, OversizedConfigurationIsRefused) {
  const std::string bomb = testfixtures::AliasBomb();
  ASSERT_LT(bomb.size(), 500u);
  struct Case {
    std::string file;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {ConfigPath(), bomb,
       "Error: While parsing config: yaml: " + ConfigPath() +
           ": document contains excessive aliasing"},
      {CredentialsPath(), bomb,
       "Error: While parsing config: yaml: " + CredentialsPath() +
           ": document contains excessive aliasing"},
      {ConfigPath(), "a: " + std::string(2 << 20, 'x') + "\n",
       "Error: read " + ConfigPath() + ": file is larger than 1048576 bytes\n"},
  };
  for (const Case& c : cases) {
    WriteFreshConfig();
    ASSERT_TRUE(home_.WriteFile(c.file, c.text));
    auto r = Zel({"version"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err.substr(0, 300);
    EXPECT_TRUE(Read(c.file) == c.text) << c.file << " was changed";
  }
}

// Output that cannot be written fails the command.
TEST_F(HostileUseE2e, FullStandardOutputFailsTheCommand) {
  WriteFreshConfig();
  std::vector<std::string> argv = {"/bin/sh", "-c",   "exec \"$@\" > /dev/full", "sh", binary_,
                                   "auth",    "token"};
  for (const auto& f : Flags()) argv.push_back(f);
  auto r = testfixtures::RunProcess(argv, Env(), {std::nullopt, home_.Work()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: write /dev/stdout: no space left on device\n");
}

// The environment-name prompt on real terminals of ordinary widths: once the
// wrapped validation message is gone, nothing of it stays on the screen.
TEST_F(HostileUseE2e, PromptRedrawLeavesNoStaleLines) {
  WriteFreshConfig();
  for (int width : {80, 120}) {
    // A server of its own, its socket in the test's folder, which goes with it.
    std::string socket = home_.Root() + "/tmux-" + std::to_string(width);
    auto tmux = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"tmux", "-S", socket, "-f", "/dev/null"});
      auto env = testfixtures::CurrentEnvironment();
      env.erase("TMUX");
      return testfixtures::RunProcess(args, env);
    };
    std::string command = "exec env";
    for (const auto& [k, v] : Env()) {
      if (k == "HOME" || k == "PATH" || k == "SSL_CERT_FILE" || k == "ZEL_ANALYTICS_ENDPOINT") {
        command += " " + k + "='" + v + "'";
      }
    }
    command += " '" + binary_ + "' context";
    auto started = tmux({"new-session", "-d", "-x", std::to_string(width), "-y", "30", "-c",
                         home_.Work(), command});
    ASSERT_EQ(started.exit_code, 0) << started.err;
    auto screen = [&] { return tmux({"capture-pane", "-p"}).out; };
    auto wait_for = [&](const std::string& text, bool present) {
      for (int i = 0; i < 300; ++i) {
        if ((screen().find(text) != std::string::npos) == present) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return false;
    };
    EXPECT_TRUE(wait_for("Environment Name:", true)) << screen();
    tmux({"send-keys", "-l", "1a"});
    EXPECT_TRUE(wait_for("alphanumeric", true)) << screen();
    tmux({"send-keys", "BSpace", "BSpace"});
    tmux({"send-keys", "-l", "prod2"});
    EXPECT_TRUE(wait_for("Environment Name: prod2", true)) << screen();
    EXPECT_TRUE(wait_for("alphanumeric", false)) << width << " columns:\n" << screen();
    std::string shown = screen();
    size_t first = shown.find("Environment Name:");
    EXPECT_EQ(shown.find("Environment Name:", first + 1), std::string::npos)
        << width << " columns:\n"
        << shown;
    EXPECT_EQ(shown.find(">>"), std::string::npos) << width << " columns:\n" << shown;
    tmux({"kill-server"});
  }
}

}  // namespace
}  // namespace platform_e2e
