#include "pkg/command/completion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pkg/command/markdown.h"
#include "tests/process_runner.h"
#include "tests/temp_folder.h"

namespace command {
namespace {

std::unique_ptr<Command> SampleTree(std::string* file) {
  auto root = std::make_unique<Command>("tool");
  root->short_help = "Tool CLI";
  root->PersistentFlags().String("key", "", file, "", "the key");
  // Hidden flags are taken but never offered.
  root->PersistentFlags().String("tessary-server", "", file, "", "the server").set_hidden(true);
  auto app = std::make_unique<Command>("app");
  app->short_help = "Manage apps: deploy and more";
  app->run = [](Command&, const Args&) { return errors::Ok(); };
  auto deploy = std::make_unique<Command>("deploy");
  deploy->short_help = "Deploy it";
  deploy->Flags().String("file", "f", file, "", "values file");
  deploy->MarkFlagFilename("file", {"yaml", "yml"});
  deploy->Flags().String("quiet-token", "q", file, "", "a token").set_hidden(true);
  deploy->run = app->run;
  app->AddCommand(std::move(deploy));
  auto env = std::make_unique<Command>("env");
  env->aliases = {"environment"};
  env->short_help = "Environments";
  env->run = app->run;
  auto shell = std::make_unique<Command>("shell");
  shell->short_help = "It's a shell";
  shell->valid_args = {"bash", "zsh"};
  shell->run = app->run;
  auto old = std::make_unique<Command>("old");
  old->deprecated = "gone";
  old->run = app->run;
  auto hidden = std::make_unique<Command>("hidden");
  hidden->hidden = true;
  hidden->run = app->run;
  auto inner = std::make_unique<Command>("inner");
  inner->short_help = "Inside a hidden command";
  inner->run = app->run;
  hidden->AddCommand(std::move(inner));
  root->AddCommand(std::move(app));
  root->AddCommand(std::move(env));
  root->AddCommand(std::move(shell));
  root->AddCommand(std::move(old));
  root->AddCommand(std::move(hidden));
  return root;
}

class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testfixtures::MakeTempFolder(testfixtures::TempBase(), "completion_test");
    ASSERT_FALSE(dir_.empty());
    root_ = SampleTree(&file_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Save(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  // Runs a shell command line and returns its standard output, which is
  // all a test compares; standard error is kept in `err_`. Every shell gets
  // a home and XDG folders of its own (fish writes its settings and history
  // there), so that runs at the same time share none and the user's home
  // stays as it was.
  std::string Capture(const std::string& cmd, int* status = nullptr) {
    auto r = testfixtures::RunProcess(
        {"/bin/sh", "-c", cmd},
        testfixtures::WithOwnHome(testfixtures::CurrentEnvironment(), dir_ + "/home"));
    if (status) *status = r.exit_code;
    err_ = r.err;
    return r.out;
  }
  bool Have(const std::string& program) {
    return Capture("command -v " + program + " >/dev/null && echo yes") == "yes\n";
  }

  // s/ holds a.yaml, b.yml, c.json and the folder sub.
  void MakeSamples() {
    std::filesystem::create_directories(dir_ + "/s/sub");
    for (const char* name : {"a.yaml", "b.yml", "c.json"}) std::ofstream(dir_ + "/s/" + name);
  }

  std::string dir_;
  std::string err_;
  std::string file_;
  std::unique_ptr<Command> root_;
};

TEST_F(CompletionTest, BashOffersCommandsFlagsWordsAndFiles) {
  std::string script = Save("tool.bash", BashCompletion(*root_));
  std::ofstream(dir_ + "/values.yaml") << "";
  MakeSamples();
  struct Case {
    std::string words;  // the command line; the last word is the one completed
    std::string want;
  };
  const Case cases[] = {
      {"tool ''", "app env shell"},
      {"tool a", "app"},
      {"tool app ''", "deploy"},
      {"tool --key k app ''", "deploy"},
      {"tool environment --''", "--help --key"},
      {"tool app deploy -", "--file -f --help -h --key"},
      {"tool shell ''", "bash zsh"},
      {"tool app deploy --file " + dir_ + "/val", dir_ + "/values.yaml"},
      // A flag with endings offers folders and the files with those endings.
      {"tool app deploy --file " + dir_ + "/s/",
       dir_ + "/s/sub " + dir_ + "/s/a.yaml " + dir_ + "/s/b.yml"},
      {"tool app deploy -f " + dir_ + "/s/b", dir_ + "/s/b.yml"},
      // Any file for a flag without; none of those endings for one with them.
      {"tool app deploy --key " + dir_ + "/s/c", dir_ + "/s/c.json"},
      {"tool app deploy --file " + dir_ + "/s/c", ""},
  };
  // The driver takes the command line as its arguments.
  std::string driver = Save("drive.sh", "source " + script +
                                            "\nCOMP_WORDS=(\"$@\")\nCOMP_CWORD=$(($# - 1))\n"
                                            "_tool\necho \"${COMPREPLY[*]}\"\n");
  for (const Case& c : cases) {
    EXPECT_EQ(Capture("cd " + dir_ + " && bash " + driver + " " + c.words), c.want + "\n")
        << c.words << "\n"
        << err_;
  }
}

TEST_F(CompletionTest, ZshAndFishScriptsWork) {
  // scripts/install-deps installs both shells: a missing one is a broken machine, not a pass.
  ASSERT_TRUE(Have("zsh") && Have("fish")) << "zsh or fish is not installed";
  std::string zsh = Save("_tool", ZshCompletion(*root_));
  int status = 0;
  EXPECT_EQ(Capture("zsh -n " + zsh, &status), "");
  EXPECT_EQ(err_, "");  // where zsh reports a syntax error
  EXPECT_EQ(status, 0);
  // The helpers the completion function uses resolve paths in zsh too.
  EXPECT_EQ(Capture("zsh -c 'source " + zsh + " 2>/dev/null; __tool_path --key k environment'"),
            "tool env\n");

  std::string fish = Save("tool.fish", FishCompletion(*root_));
  EXPECT_EQ(Capture("fish -c 'source " + fish + "; complete -C \"tool \"'"),
            "app\tManage apps: deploy and more\nenv\tEnvironments\nshell\tIt's a shell\n");
  EXPECT_EQ(Capture("fish -c 'source " + fish + "; complete -C \"tool --key k environment --\"'"),
            "--help\thelp for env\n--key\tthe key\n");
  EXPECT_EQ(Capture("fish -c 'source " + fish + "; complete -C \"tool shell \"'"), "bash\nzsh\n");
}

// A flag's file endings reach every shell: only folders and files with
// those endings are offered for its value.
TEST_F(CompletionTest, FlagFileEndingsInEveryShell) {
  ASSERT_TRUE(Have("zsh") && Have("fish")) << "zsh or fish is not installed";
  MakeSamples();
  const std::string in_s = "cd " + dir_ + "/s && ";
  std::string fish = Save("tool.fish", FishCompletion(*root_));
  for (const char* flag : {"--file", "-f"}) {
    EXPECT_EQ(Capture(in_s + "fish -c 'source " + fish + "; complete -C \"tool app deploy " + flag +
                      " \"'"),
              "a.yaml\tvalues file\nb.yml\tvalues file\nsub/\tvalues file\n")
        << flag;
  }
  // Without endings fish offers every file.
  EXPECT_EQ(Capture(in_s + "fish -c 'source " + fish + "; complete -C \"tool app deploy --key \"'"),
            "a.yaml\nb.yml\nc.json\nsub/\n");

  // zsh hands the endings to its file completer as a glob; the stand-in
  // completer expands it where the user is.
  std::string zsh = Save("_tool", ZshCompletion(*root_));
  auto zsh_complete = [&](const std::string& words) {
    return Capture(in_s + "zsh -c 'source " + zsh +
                   " 2>/dev/null; _files() { if [[ $1 == -g ]]; then print -l -- ${~2}(N); else "
                   "print any; fi }; words=(" +
                   words + " \"\"); CURRENT=${#words}; _tool'");
  };
  EXPECT_EQ(zsh_complete("tool app deploy --file"), "a.yaml\nb.yml\n");
  EXPECT_EQ(zsh_complete("tool --key k app deploy -f"), "a.yaml\nb.yml\n");
  EXPECT_EQ(zsh_complete("tool app deploy --key"), "any\n");

  std::string ps = PowerShellCompletion(*root_);
  EXPECT_NE(ps.find("$fileExts = @{\n        'tool app deploy/--file' = @('yaml', 'yml')\n"
                    "        'tool app deploy/-f' = @('yaml', 'yml')\n    }\n"),
            std::string::npos)
      << ps;
}

// No shell is offered a hidden flag, local or inherited, by name or by
// shorthand; the scripts do not even name one.
TEST_F(CompletionTest, HiddenFlagsAreOfferedByNoShell) {
  ASSERT_TRUE(Have("zsh") && Have("fish")) << "zsh or fish is not installed";
  const std::string scripts[] = {BashCompletion(*root_), ZshCompletion(*root_),
                                 FishCompletion(*root_), PowerShellCompletion(*root_)};
  for (const auto& script : scripts) {
    EXPECT_EQ(script.find("tessary-server"), std::string::npos) << script.substr(0, 40);
    EXPECT_EQ(script.find("quiet-token"), std::string::npos) << script.substr(0, 40);
  }
  std::string bash = Save("tool.bash", scripts[0]);
  std::string driver = Save("drive.sh", "source " + bash +
                                            "\nCOMP_WORDS=(\"$@\")\nCOMP_CWORD=$(($# - 1))\n"
                                            "_tool\necho \"${COMPREPLY[*]}\"\n");
  EXPECT_EQ(Capture("bash " + driver + " tool app deploy -"), "--file -f --help -h --key\n");
  EXPECT_EQ(Capture("bash " + driver + " tool -"), "--help -h --key\n");

  std::string zsh = Save("_tool", scripts[1]);
  EXPECT_EQ(
      Capture("zsh -c 'source " + zsh +
              " 2>/dev/null; __tool_flags_described \"tool app deploy\"; print -l -- $reply'"),
      "--file:values file\n-f:values file\n--help:help for deploy\n-h:help for deploy\n"
      "--key:the key\n");

  std::string fish = Save("tool.fish", scripts[2]);
  EXPECT_EQ(Capture("fish -c 'source " + fish + "; complete -C \"tool app deploy --\"'"),
            "--file\tvalues file\n--help\thelp for deploy\n--key\tthe key\n");
  EXPECT_EQ(Capture("fish -c 'source " + fish + "; complete -C \"tool app deploy -\"'"),
            "-f\tvalues file\n-h\thelp for deploy\n--file\tvalues file\n"
            "--help\thelp for deploy\n--key\tthe key\n");

  EXPECT_NE(scripts[3].find("    $flags = @{\n        'tool' = @('--help', '-h', '--key')\n"),
            std::string::npos)
      << scripts[3];
  EXPECT_NE(
      scripts[3].find("        'tool app deploy' = @('--file', '-f', '--help', '-h', '--key')\n"),
      std::string::npos);
}

// Words holding a quote or a backslash reach fish as they are, and stand in
// PowerShell's single quotes with every kind of single quote doubled.
TEST_F(CompletionTest, QuotesAndBackslashesInWords) {
  ASSERT_TRUE(Have("fish")) << "fish is not installed";
  auto root = std::make_unique<Command>("tool");
  // A backslash before the closing quote, too.
  auto irish = std::make_unique<Command>("o'neil\\");
  irish->short_help = "It's \\ here";
  irish->valid_args = {"it's", "back\\slash", "rock\u2019n\u2018roll"};
  irish->run = [](Command&, const Args&) { return errors::Ok(); };
  root->AddCommand(std::move(irish));
  // The typographic single quotes run from U+2018 to U+201B; U+2017, U+201C
  // and the dash beside them are no quotes.
  auto marks = std::make_unique<Command>("marks");
  marks->valid_args = {"\u2017\u2018\u201b\u201c\u2014\u201a"};
  marks->run = [](Command&, const Args&) { return errors::Ok(); };
  root->AddCommand(std::move(marks));
  std::string fish = Save("tool.fish", FishCompletion(*root));
  auto fish_complete = [&](const std::string& line) {
    // The line as fish reads it from a file: no shell quoting in the way.
    std::string cmd = Save("complete.fish", "source " + fish + "\ncomplete -C " + line + "\n");
    return Capture("fish " + cmd);
  };
  EXPECT_EQ(fish_complete("'tool o'"), "o'neil\\\tIt's \\ here\n");
  EXPECT_EQ(fish_complete("'tool o\\\\\\'neil\\\\\\\\ '"),
            "back\\slash\nit's\nrock\u2019n\u2018roll\n");

  std::string ps = PowerShellCompletion(*root);
  EXPECT_NE(ps.find("        'tool/o''neil\\' = 'o''neil\\'\n"), std::string::npos) << ps;
  EXPECT_NE(ps.find("        'tool o''neil\\' = @('it''s', 'back\\slash', "
                    "'rock\u2019\u2019n\u2018\u2018roll')\n"),
            std::string::npos)
      << ps;
  EXPECT_NE(
      ps.find(
          "        'tool marks' = @('\u2017\u2018\u2018\u201b\u201b\u201c\u2014\u201a\u201a')\n"),
      std::string::npos)
      << ps;
}

TEST(MarkdownTest, PagesForAvailableCommandsOnly) {
  std::string file;
  auto root = SampleTree(&file);
  std::map<std::string, std::string> pages;
  ASSERT_TRUE(MarkdownTree(*root, "docs", "2-Jan-2006",
                           [&](const std::string& path, const std::string& text) {
                             pages[path] = text;
                             return errors::Ok();
                           })
                  .ok());
  std::vector<std::string> names;
  for (const auto& [path, text] : pages) names.push_back(path);
  EXPECT_EQ(names,
            (std::vector<std::string>{"docs/tool.md", "docs/tool_app.md", "docs/tool_app_deploy.md",
                                      "docs/tool_env.md", "docs/tool_shell.md"}));
  EXPECT_EQ(pages["docs/tool_app_deploy.md"],
            "## tool app deploy\n\nDeploy it\n\n"
            "```\ntool app deploy [flags]\n```\n\n"
            "### Options\n\n```\n"
            "  -f, --file string   values file\n"
            "  -h, --help          help for deploy\n"
            "```\n\n"
            "### Options inherited from parent commands\n\n```\n"
            "      --key string   the key\n"
            "```\n\n"
            "### SEE ALSO\n\n"
            "* [tool app](tool_app.md)\t - Manage apps: deploy and more\n\n"
            "###### Auto generated by tool on 2-Jan-2006\n");
  EXPECT_NE(pages["docs/tool.md"].find("* [tool env](tool_env.md)\t - Environments\n"),
            std::string::npos);
  EXPECT_EQ(pages["docs/tool.md"].find("old"), std::string::npos);

  // The first failing write ends the tree.
  int writes = 0;
  errors::Status s = MarkdownTree(*root, "x", "d", [&](const std::string&, const std::string&) {
    ++writes;
    return errors::Status(errors::Error("open x: no such file or directory"));
  });
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace command
