// The built zel given hostile input: `--set` texts that would build without
// bound (from the command line or a cloned repository's ".env"), and a
// working folder holding files that look like the tool's own leftovers.
#include <chrono>
#include <filesystem>

#include "tests/e2e/api_routes.h"

// A namespace of its own: unity builds put other test files beside this one.
namespace platform_e2e::hostile_inputs {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const char kPastTheBudget[] =
    "Error: the values set would hold more than the maximum supported 4194304 values (list "
    "entries count, the nulls that fill a gap too)\n";

// "<name>[0][65535]=1,<name>[1][65535]=1,..." of `size` bytes at least:
// each entry asks for a list of 65,536 values.
std::string GapFilledLists(std::size_t size, const std::string& name) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text += (i ? "," : "") + name + "[" + std::to_string(i) + "][65535]=1";
  }
  return text;
}

// As many such lists as one run's budget holds: 63 whole ones and one that
// takes the rest, 4,194,304 values with the list that holds them and its
// name (at the top of the file: 1 for the name, 64 for the list's room).
std::string ListsAtTheBudget(const std::string& name) {
  std::string text;
  for (int i = 0; i < 63; ++i) text += name + "[" + std::to_string(i) + "][65535]=1,";
  return text + name + "[63][65470]=1";
}

class HostileInputsE2e : public RoutedE2e {
 protected:
  void SetUp() override {
    RoutedE2e::SetUp();
    WriteWork("zel.lambda.yaml",
              "spec:\n  appName: fn\n  velkoranEnv: prod\n  region: eu-west-1\n");
  }
  testfixtures::ProcessResult LambdaDeploy(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"app", "lambda", "deploy", "-f", "zel.lambda.yaml"};
    args.insert(args.end(), more.begin(), more.end());
    return Zel(args);
  }
};

// 64 KiB of `--set` that would ask for 4,000 lists of 65,536 entries (about
// 4 GB) is refused at the run's budget, named in the error, before anything
// is sent: from the command line, from a repository's ".env", or spread over
// several flags, which share the budget. Just within it, the run goes on.
TEST_F(HostileInputsE2e, SetValuesPastARunsBudgetAreRefused) {
  const std::string text = GapFilledLists(64 * 1024, "spec.a");
  // 31 lists a flag: 2,031,616 values each, two of them within the budget.
  const std::string a = GapFilledLists(600, "spec.a"), b = GapFilledLists(600, "spec.b");
  const struct {
    const char* where;
    std::vector<std::string> args;
    std::string dotenv;
  } cases[] = {
      {"the command line", {"--set", text}, ""},
      {"the .env", {}, "ZEL_SET=" + text + "\n"},
      {"several flags", {"--set", a, "--set", b, "--set", GapFilledLists(600, "spec.c")}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    WriteWork(".env", c.dotenv);
    auto r = LambdaDeploy(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.err.substr(0, 400);
    EXPECT_TRUE(Contains(r.err, kPastTheBudget)) << r.err.substr(0, 400);
    EXPECT_EQ(api_.RequestCount(), 0u);
  }
  WriteWork(".env", "");
  // At the budget exactly: the values parse and the deploy reaches the
  // platform (which has no answer for it here).
  auto r = LambdaDeploy({"--set", ListsAtTheBudget("a")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(Contains(r.err, "the values set would hold more")) << r.err.substr(0, 400);
  EXPECT_EQ(Sent(), std::vector<std::string>{"POST /serverless/lambda/build-sam-template"});
}

// zel's own peak resident memory (as /usr/bin/time reports it, not timed)
// with the most a run's `--set` may build, where it costs most: under "spec",
// which a Lambda deploy decodes into two records and sends; and with the 64
// KiB that is refused.
TEST_F(HostileInputsE2e, SetValuesKeepZelUnder512MB) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"at the budget", ListsAtTheBudget("spec.a")},
      {"past it", GapFilledLists(64 * 1024, "spec.a")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {
        "/usr/bin/time", "-f", "peak-kb=%M",      binary_, "app", "lambda",
        "deploy",        "-f", "zel.lambda.yaml", "--set", c.text};
    for (const auto& f : Flags()) args.push_back(f);
    auto r = testfixtures::RunProcess(args, Env(), {std::nullopt, home_.Work()});
    EXPECT_EQ(r.exit_code, 1) << r.err.substr(0, 400);
    std::size_t at = r.err.rfind("peak-kb=");
    ASSERT_NE(at, std::string::npos) << r.err.substr(0, 400);
    EXPECT_LT(std::stol(r.err.substr(at + 8)), 512 * 1024) << "peak resident size, KiB";
  }
}

// The clean-up of a killed write's leftovers takes only those of the file
// being written (".zel.yaml.tmp-XXXXXX" for zel.yaml): a user's own files of
// the same shape beside it stay, however old.
TEST_F(HostileInputsE2e, TheCleanUpTakesOnlyTheWrittenFilesLeftovers) {
  OnCanned("GET /media/download/zel.yaml", Canned::Text("200 OK", "text/plain", "appName: a\n"));
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const std::vector<std::string> removed = {".zel.yaml.tmp-Ab12Cd"};
  const std::vector<std::string> kept = {".notes.tmp-backup", ".config.yaml.tmp-Ab12Cd",
                                         ".zel.yaml.bak.tmp-Ab12Cd", ".x.zel.yaml.tmp-Ab12Cd",
                                         ".zel.yml.tmp-Ab12Cd"};
  for (const auto* names : {&removed, &kept}) {
    for (const auto& name : *names) {
      WriteWork(name, "the user's own\n");
      fs::last_write_time(home_.Work() + "/" + name, old);
    }
  }
  auto r = Zel({"app", "generate-config"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadWork("zel.yaml"), "appName: a\n");
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(home_.Work() + "/" + name)) << name;
  for (const auto& name : kept) EXPECT_EQ(ReadWork(name), "the user's own\n") << name;
}

}  // namespace
}  // namespace platform_e2e::hostile_inputs
