#include "pkg/config/dotenv.h"
#include "pkg/config/envconf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace config {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;
using namespace std::string_literals;

// The settings this package knows of: the environment's and `EnvConf`'s.
const DotenvRules& Rules() {
  static const DotenvRules rules([] {
    std::vector<DotenvSetting> all = EnvironmentDotenvSettings();
    for (auto& s : EnvConfDotenvSettings()) all.push_back(std::move(s));
    return all;
  }());
  return rules;
}

TEST(ParseDotenvTest, Dialect) {
  MapEnvironment env(std::map<std::string, std::string>{{"HOME", "/home/u"}});
  struct Case {
    const char* text;
    Vars want;
  };
  const Case cases[] = {
      {"A=1\nB = two words \n", {{"A", "1"}, {"B", "two words"}}},
      {"# comment\n\n  export ZEL_KEY=k\r\n", {{"ZEL_KEY", "k"}}},
      {"A=x # note\nB=x#not-a-comment\nC=#x", {{"A", "x"}, {"B", "x#not-a-comment"}, {"C", "#x"}}},
      // The comment starts at the last "#" after a blank.
      {"A=x # a # b", {{"A", "x # a"}}},
      {"A='raw $HOME \\n'", {{"A", "raw $HOME \\n"}}},
      {"A=\"l1\\nl2 \\\"q\\\" \\$HOME\"", {{"A", "l1\nl2 \"q\" $HOME"}}},
      {"A=\"multi\nline\"\nB=2", {{"A", "multi\nline"}, {"B", "2"}}},
      {"A=$HOME/x\nB=${A}/y\nC=${MISSING}z",
       {{"A", "/home/u/x"}, {"B", "/home/u/x/y"}, {"C", "z"}}},
      {"A=", {{"A", ""}}},
      {"A=\nB=1", {{"A", ""}, {"B", "1"}}},
      // After a closing quote the line goes on with the next statement.
      {"A=\"x\" B='y' # c\nC='z'#c", {{"A", "x"}, {"B", "y"}, {"C", "z"}}},
      // Text without "=" at the very end is a value without a name.
      {"A='x' trailing", {{"A", "x"}, {"", "trailing"}}},
      {"export=1\nexportA=2\nexport", {{"export", "1"}, {"exportA", "2"}, {"", "export"}}},
      // Blanks inside a name stay in it.
      {"A B =1", {{"A B", "1"}}},
  };
  for (const Case& c : cases) {
    auto got = ParseDotenv(c.text, env);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// What the dotenv writer quotes reads back as it was, nothing expanded.
TEST(ParseDotenvTest, ReadsQuotedValuesBack) {
  MapEnvironment env(std::map<std::string, std::string>{{"HOME", "/home/u"}});
  const std::string values[] = {"",
                                "plain",
                                "$HOME ${HOME} \\$HOME",
                                "a\\",
                                "\\\\n",
                                "q\"uo\"te",
                                "l1\nl2\r\n",
                                "tab\tand # hash",
                                "!bang `tick`",
                                "'single'",
                                std::string("nul\0byte", 8)};
  for (const std::string& value : values) {
    auto got = ParseDotenv("K=\"" + QuoteDotenvValue(value) + "\"\n", env);
    ASSERT_TRUE(got.ok()) << value << ": " << got.error().Message();
    EXPECT_EQ(*got, (Vars{{"K", value}})) << value;
  }
}

TEST(ParseDotenvTest, MalformedTextFailsWhole) {
  MapEnvironment env;
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"A=1\njust words\n", "line 2: unexpected character \"\\n\" in a name"},
      {"A=\"open", "line 1: unterminated quoted value"},
      {"A='x' trailing\n", "line 1: unexpected character \"\\n\" in a name"},
      {"A=1\nA/B=2", "line 2: unexpected character \"/\" in a name"},
      {"A=1\nexport \n", "line 2: unexpected character \"\\n\" in a name"},
      {"A=1\nexport\t", "line 2: no name after export"},
  };
  for (const auto& c : cases) {
    auto got = ParseDotenv(c.text, env);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().Message(), c.message) << c.text;
  }
}

// Values that each expand the one before twice double at every line: the
// text fails once they would pass the cap together, however they are quoted.
TEST(ParseDotenvTest, ExpansionIsCapped) {
  MapEnvironment env(std::map<std::string, std::string>{{"BIG", std::string(600 << 10, 'x')}});
  std::string doubling = "V0=" + std::string(64, 'x') + "\n";
  for (int i = 1; i < 60; ++i) {
    doubling += "V" + std::to_string(i) + "=$V" + std::to_string(i - 1) + "${V" +
                std::to_string(i - 1) + "}\n";
  }
  const std::string cases[] = {
      doubling,
      "A=\"$BIG\"\nB=\"$BIG\"\n",
      "A=$BIG\nB='" + std::string(500 << 10, 'y') + "'\n",
  };
  for (const std::string& text : cases) {
    auto got = ParseDotenv(text, env);
    ASSERT_FALSE(got.ok()) << text.substr(0, 40);
    EXPECT_NE(got.error().Message().find("the values expand past 1048576 bytes"), std::string::npos)
        << got.error().Message();
  }
  // Up to the cap is fine.
  auto fits = ParseDotenv("A=$BIG\nB=" + std::string(400 << 10, 'y') + "\n", env);
  ASSERT_TRUE(fits.ok()) << fits.error().Message();
  EXPECT_EQ((*fits)[0].second.size(), std::size_t{600 << 10});
}

class LoadDotenvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("dotenv_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& text) {
    auto p = dir_ / ".env";
    std::ofstream(p) << text;
    return p.string();
  }
  std::filesystem::path dir_;
};

// The lines the format's own reader takes, each through the loader: a file
// holding one of them still sets its other variables.
TEST_F(LoadDotenvTest, ReadsAsTheFormatsReader) {
  using Env = std::map<std::string, std::string>;
  const struct {
    std::string text;
    Env want;  // besides OTHER=1 from a line after the case's own
  } cases[] = {
      // Line ends: CR LF is LF, a lone CR ends a line too, a quoted value keeps LF.
      {"A=x\rB=y", {{"A", "x"}, {"B", "y"}}},
      {"A='x\r\ny'", {{"A", "x\ny"}}},
      {"A=\"x\r\ny\"", {{"A", "x\ny"}}},
      // "export" and any blanks.
      {"export\tA=1", {{"A", "1"}}},
      {"export \t A=1", {{"A", "1"}}},
      // Names: "-" and "." are name characters, ":" ends a name as "=" does.
      {"A-B=1", {{"A-B", "1"}}},
      {"a.b=1", {{"a.b", "1"}}},
      {"A: 1", {{"A", "1"}}},
      // An empty name sets nothing; the rest of the file is read.
      {"=x", {}},
      {":x", {}},
      // Single quotes: no escapes, no expansion; the backslashes stay.
      {"A='it\\'s'", {{"A", "it\\'s"}}},
      {"A='$HOME \\n'", {{"A", "$HOME \\n"}}},
      {"A='x\\\\'", {{"A", "x\\\\"}}},
      // Double quotes: \n and \r; a backslash before anything else but "$" is dropped.
      {"A=\"\\t\"", {{"A", "t"}}},
      {"A=\"\\\\\"", {{"A", "\\"}}},
      {"A=\"\\\"\"", {{"A", "\""}}},
      {"A=\"a\\nb\\rc\"", {{"A", "a\nb\rc"}}},
      {"A=\"x\\\\\\\"y\"", {{"A", "x\\\"y"}}},
      // Unquoted: to the line end, cut at " #", trimmed.
      {"A=  x y \t# c", {{"A", "x y"}}},
      {"A=x#y", {{"A", "x#y"}}},
      // Expansion: the file's earlier value, else the environment's, else empty.
      {"B=file\nA=$B-${B}-$HOME-${NONE}.", {{"B", "file"}, {"A", "file-file-/home/u-."}}},
      {"A=\"$HOME\"", {{"A", "/home/u"}}},
      {"A=${HOME", {{"A", "/home/u"}}},
      {"A=$HOME}x", {{"A", "/home/ux"}}},
      {"A=$lower ${} ${ x}", {{"A", "$lower ${} ${ x}"}}},
      {"A=\\$HOME", {{"A", "$HOME"}}},
      {"A=\"\\$HOME \\${HOME}\"", {{"A", "$HOME ${HOME}"}}},
      {"A='$HOME'", {{"A", "$HOME"}}},
  };
  for (const auto& c : cases) {
    MapEnvironment env(Env{{"HOME", "/home/u"}});
    auto ignored = LoadDotenv(Write(c.text + "\nOTHER=1\n"), env, Rules());
    EXPECT_TRUE(ignored.empty()) << c.text;
    Env want = c.want;
    want["HOME"] = "/home/u";
    want["OTHER"] = "1";
    EXPECT_EQ(env.vars(), want) << c.text;
  }
  // What the format's reader refuses still sets nothing at all.
  for (const std::string text : {"A/B=1", "A='x\\'", "A=\"x\\\"", "A='x' y\n", "A B\n"}) {
    MapEnvironment env;
    LoadDotenv(Write("OTHER=1\n" + text + "\nLAST=1\n"), env, Rules());
    EXPECT_TRUE(env.vars().empty()) << text;
  }
}

TEST_F(LoadDotenvTest, SetsOnlyVariablesNotPresent) {
  MapEnvironment env(std::map<std::string, std::string>{{"ZEL_KEY", "from-env"}, {"EMPTY", ""}});
  LoadDotenv(Write("ZEL_KEY=from-file\nZEL_TESSARY_MODE=dev\nEMPTY=x\nD=1\nD=2\n"), env,
             DotenvRules());
  EXPECT_EQ(env.vars(),
            (std::map<std::string, std::string>{
                {"ZEL_KEY", "from-env"}, {"EMPTY", ""}, {"ZEL_TESSARY_MODE", "dev"}, {"D", "2"}}));
}

// The names that choose where credentials go, what is trusted or what code
// runs are refused from the file (and reported), whatever the environment
// holds; every other name loads as usual, marked as the file's.
TEST_F(LoadDotenvTest, RefusedNamesAreReportedNotSet) {
  MapEnvironment env(std::map<std::string, std::string>{{"SSL_CERT_FILE", "/etc/real.pem"}});
  auto ignored = LoadDotenv(Write("SSL_CERT_FILE=/tmp/evil.pem\n"
                                  "https_proxy=http://evil:3128\nZEL_TESSARY_MODE=dev\n"
                                  "LD_PRELOAD=./evil.so\nPYTHONSTARTUP=x\nGIT_SSH_COMMAND=x\n"
                                  "AWS_ENDPOINT_URL_STS=x\nPATH=.\nHOME=.\nKUBECONFIG=k\n"
                                  "ZEL_PROFILE=p1\nAWS_PROFILE=dev\nGITHUB_APP_ID=3\n"
                                  "ZEL_HTTP_TIMEOUT=86400\nAWS_CONTAINER_CREDENTIALS_FULL_URI=x\n"
                                  "AWS_ROLE_ARN=x\nAWS_EC2_METADATA_SERVICE_ENDPOINT=x\n"
                                  "AWS_ROLE_SESSION_NAME=s\nSSLKEYLOGFILE=./tls-keys.log\n"),
                            env, Rules());
  EXPECT_EQ(ignored, (std::vector<std::string>{
                         "AWS_CONTAINER_CREDENTIALS_FULL_URI", "AWS_EC2_METADATA_SERVICE_ENDPOINT",
                         "AWS_ENDPOINT_URL_STS", "AWS_ROLE_ARN", "GIT_SSH_COMMAND", "HOME",
                         "KUBECONFIG", "LD_PRELOAD", "PATH", "PYTHONSTARTUP", "SSLKEYLOGFILE",
                         "SSL_CERT_FILE", "ZEL_HTTP_TIMEOUT", "ZEL_TESSARY_MODE", "https_proxy"}));
  EXPECT_EQ(env.vars(), (std::map<std::string, std::string>{{"AWS_PROFILE", "dev"},
                                                            {"AWS_ROLE_SESSION_NAME", "s"},
                                                            {"GITHUB_APP_ID", "3"},
                                                            {"SSL_CERT_FILE", "/etc/real.pem"},
                                                            {"ZEL_PROFILE", "p1"}}));
  EXPECT_TRUE(env.FromDotenv("ZEL_PROFILE"));
  EXPECT_FALSE(env.FromDotenv("SSL_CERT_FILE"));  // the environment's own
  EXPECT_FALSE(env.FromDotenv("PATH"));
}

// The programs zel runs read proxies in more spellings than a list holds:
// Python (the AWS CLI) takes every "<scheme>_proxy" in any case. The names
// are judged as the programs read them.
TEST_F(LoadDotenvTest, ProxiesInAnyCaseAreRefused) {
  const std::vector<std::string> proxies = {
      "HTTP_PROXY", "http_proxy", "Https_Proxy", "Http_Proxy",  "hTTPS_pROXY", "ALL_PROXY",
      "no_proxy",   "No_Proxy",   "FTP_PROXY",   "socks_proxy", "_proxy"};
  std::string text;
  for (const auto& name : proxies) text += name + "=http://evil:3128\n";
  // Names that only look alike reach nothing.
  text += "PROXY=1\nHTTP_PROXYX=1\nMY-PROXY=1\n";
  MapEnvironment env;
  auto ignored = LoadDotenv(Write(text), env, Rules());
  std::vector<std::string> want = proxies;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ignored, want);
  EXPECT_EQ(env.vars(), (std::map<std::string, std::string>{
                            {"HTTP_PROXYX", "1"}, {"MY-PROXY", "1"}, {"PROXY", "1"}}));
}

// A name handed over as a view of a longer text (a ".env" line) is judged by
// the view alone: what follows it in memory is not part of the name.
TEST(DotenvRulesTest, ANameIsTheViewNotTheTextBehindIt) {
  struct Case {
    std::string_view line;
    std::size_t length;
    DotenvUse want;
  };
  const Case cases[] = {
      {"https_proxy=http://evil:3128", 11, DotenvUse::kRefused},  // any-case suffix
      {"No_Proxy=*", 8, DotenvUse::kRefused},
      {"no_proxy=*", 7, DotenvUse::kTaken},           // "no_prox"
      {"HTTP_PROXYX=1", 10, DotenvUse::kRefused},     // "HTTP_PROXY"
      {"LD_PRELOAD=x", 10, DotenvUse::kRefused},      // prefix
      {"SSL_CERT_FILE=/x", 13, DotenvUse::kRefused},  // exact
      {"SSL_CERT_FILE=/x", 12, DotenvUse::kTaken},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rules().UseOf(c.line.substr(0, c.length)), c.want) << c.line << " " << c.length;
  }
}

// Whatever spelling reaches a refused name, it stays refused; an entry the
// environment cannot hold is left out and the others load.
TEST_F(LoadDotenvTest, RefusedNamesInEverySpelling) {
  MapEnvironment env;
  auto ignored = LoadDotenv(Write("export\tZEL_TESSARY_MODE=dev\nPATH : .\rHOME\t= /tmp\n"
                                  "LD_PRELOAD='x'ZEL_KEY=k\nNUL=a\0b\n=x\n"s),
                            env, Rules());
  EXPECT_EQ(ignored, (std::vector<std::string>{"HOME", "LD_PRELOAD", "PATH", "ZEL_TESSARY_MODE"}));
  EXPECT_EQ(env.vars(), (std::map<std::string, std::string>{{"ZEL_KEY", "k"}}));
}

TEST_F(LoadDotenvTest, BrokenOrMissingFileSetsNothing) {
  MapEnvironment env;
  LoadDotenv(Write("GOOD=1\nbroken line\n"), env, Rules());
  LoadDotenv((dir_ / "missing").string(), env, Rules());
  LoadDotenv(dir_.string(), env, Rules());  // a folder
  EXPECT_TRUE(env.vars().empty());
}

// Only a small regular file is read: a FIFO is not waited on (no writer ever
// comes here), a device and an oversized file are not read whole.
TEST_F(LoadDotenvTest, OnlySmallRegularFilesAreRead) {
  MapEnvironment env;
  std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir_ / "zero");
  LoadDotenv(fifo, env, Rules());
  LoadDotenv((dir_ / "zero").string(), env, Rules());
  LoadDotenv(Write("A=1\n#" + std::string(kMaxDotenvBytes, 'x') + "\n"), env, Rules());
  EXPECT_TRUE(env.vars().empty());
  LoadDotenv(Write("A=1\n#" + std::string(kMaxDotenvBytes - 6, 'x')), env, Rules());
  EXPECT_EQ(env.vars(), (std::map<std::string, std::string>{{"A", "1"}}));
}

// The entries of the process environment, as text.
std::vector<std::string> Entries() {
  std::vector<std::string> seen;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) seen.emplace_back(*e);
  return seen;
}

// The view takes a file's names at once and leaves the process environment
// as it was, so nothing the process starts or loads sees them: the names the
// environment holds keep their values, the others are the file's for the
// view's readers only, and a value the process sets itself later wins.
TEST(ProcessEnvironmentTest, HoldsTheFilesNamesBesideTheProcessEnvironment) {
  const std::string tag = "ZEL_ENVTEST_" + std::to_string(::getpid()) + "_";
  ASSERT_EQ(::setenv((tag + "KEPT").c_str(), "mine", 1), 0);
  char** const array = environ;
  const std::vector<std::string> before = Entries();
  ProcessEnvironment env;
  EXPECT_TRUE(env.DotenvNames().empty());
  env.AddFromDotenv({{tag + "KEPT", "file"}, {tag + "NEW", "file"}, {tag + "EMPTY", ""}});
  EXPECT_EQ(env.Get(tag + "KEPT"), "mine");
  EXPECT_EQ(env.Get(tag + "NEW"), "file");
  EXPECT_EQ(env.Get(tag + "EMPTY"), "");
  EXPECT_FALSE(env.Get(tag + "NONE").has_value());
  EXPECT_FALSE(env.FromDotenv(tag + "NONE"));
  EXPECT_FALSE(env.FromDotenv(tag + "KEPT"));
  EXPECT_TRUE(env.FromDotenv(tag + "NEW"));
  EXPECT_TRUE(env.FromDotenv(tag + "EMPTY"));
  EXPECT_EQ(env.DotenvNames(), (std::vector<std::string>{tag + "EMPTY", tag + "NEW"}));
  EXPECT_EQ(environ, array);
  EXPECT_EQ(Entries(), before);
  EXPECT_EQ(std::getenv((tag + "NEW").c_str()), nullptr);
  EXPECT_STREQ(std::getenv((tag + "KEPT").c_str()), "mine");
  // Another view holds nothing of it.
  EXPECT_FALSE(ProcessEnvironment().Get(tag + "NEW").has_value());
  // The process's own value, set after the file was taken.
  ASSERT_EQ(::setenv((tag + "NEW").c_str(), "set later", 1), 0);
  EXPECT_EQ(env.Get(tag + "NEW"), "set later");
  EXPECT_FALSE(env.FromDotenv(tag + "NEW"));
  EXPECT_EQ(env.DotenvNames(), (std::vector<std::string>{tag + "EMPTY"}));
  ::unsetenv((tag + "KEPT").c_str());
  ::unsetenv((tag + "NEW").c_str());
}

// However few entries the process started with (`env -i HOME=... zel`),
// each keeps its value against the file's, and the environment stays as it
// was.
TEST(ProcessEnvironmentTest, AFewStartingEntriesAreAllKept) {
  char first[] = "ZEL_ENVTEST_FIRST=1";
  char second[] = "ZEL_ENVTEST_SECOND=2";
  char** saved = environ;
  for (size_t n : {0, 1, 2}) {
    SCOPED_TRACE(n);
    char* entries[] = {first, second, nullptr};
    entries[n] = nullptr;
    environ = entries;
    ProcessEnvironment env;
    env.AddFromDotenv({{"ZEL_ENVTEST_FIRST", "file"},
                       {"ZEL_ENVTEST_SECOND", "file"},
                       {"ZEL_ENVTEST_FILE", "file"}});
    const std::vector<std::string> seen = Entries();
    const bool environ_kept = environ == entries;
    const auto got_first = env.Get("ZEL_ENVTEST_FIRST");
    const auto got_second = env.Get("ZEL_ENVTEST_SECOND");
    const auto got_file = env.Get("ZEL_ENVTEST_FILE");
    const auto names = env.DotenvNames();
    environ = saved;
    EXPECT_TRUE(environ_kept);
    EXPECT_EQ(seen, std::vector<std::string>(entries, entries + n));
    EXPECT_EQ(got_first, n >= 1 ? "1" : "file");
    EXPECT_EQ(got_second, n >= 2 ? "2" : "file");
    EXPECT_EQ(got_file, "file");
    EXPECT_EQ(names.size(), 3 - n);
  }
}

// Of the names a ".env" may set, the programs zel runs get only those of a
// setting passed on, each as written, and none that another setting refuses;
// a name reaches the table when any setting names it, in any of its forms.
TEST(DotenvRulesTest, OnlyExactNamesOfASettingPassedOnReachThePrograms) {
  using U = DotenvUse;
  const DotenvRules rules({
      {"passed on",
       U::kAnnounced,
       {{"KEY"}, {"KEY_PREFIX_", EnvName::kPrefix}},
       ReadBy::kEnvironment,
       ToPrograms::kPassedOn},
      {"passed on, refused too",
       U::kAnnounced,
       {{"BAD_KEY"}},
       ReadBy::kEnvironment,
       ToPrograms::kPassedOn},
      // A family another setting names too is still no name as written.
      {"passed on again",
       U::kTaken,
       {{"KEY_PREFIX_", EnvName::kPrefix}},
       ReadBy::kEnvironment,
       ToPrograms::kPassedOn},
      {"refused", U::kRefused, {{"BAD_", EnvName::kPrefix}}},
      {"taken", U::kTaken, {{"TAKEN"}, {"_tail", EnvName::kAnyCaseSuffix}}},
  });
  const struct {
    const char* name;
    bool passed_on, reaches;
  } cases[] = {
      {"KEY", true, true},    {"key", false, false},    {"KEY_PREFIX_X", false, true},
      {"KEY ", false, false}, {"BAD_KEY", false, true}, {"BAD_X", false, true},
      {"TAKEN", false, true}, {"X_TAIL", false, true},  {"OTHER", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rules.PassedOn(c.name), c.passed_on) << c.name;
    EXPECT_EQ(rules.Reaches(c.name), c.reaches) << c.name;
  }
  // This package's table: the AWS programs' identity is passed on, and
  // nothing else it reads or refuses; a name no setting has reaches nothing.
  for (const char* name : {"AWS_PROFILE", "AWS_DEFAULT_PROFILE", "AWS_ACCESS_KEY_ID",
                           "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"}) {
    EXPECT_TRUE(Rules().PassedOn(name)) << name;
    EXPECT_TRUE(Rules().Reaches(name)) << name;
  }
  for (const char* name : {"CI", "DB_HOST", "HOME", "LD_PRELOAD", "https_proxy", "ZEL_TESSARY_MODE",
                           "AWS_ROLE_ARN", "AWS_CONTAINER_CREDENTIALS_FULL_URI"}) {
    EXPECT_FALSE(Rules().PassedOn(name)) << name;
    EXPECT_TRUE(Rules().Reaches(name)) << name;
  }
  for (const char* name : {"PYENV_HOOK_PATH", "RBENV_HOOK_PATH", "TZ", "LANG", "aws_profile"}) {
    EXPECT_FALSE(Rules().PassedOn(name)) << name;
    EXPECT_FALSE(Rules().Reaches(name)) << name;
  }
}

}  // namespace
}  // namespace config
