/*
 * Runs small command trees in memory and compares exit status, captured output and flag-bound
 * variables with exact expectations. Two fixtures supply most of the trees: one is built at once,
 * the other leaves its families to callbacks whose calls are counted. A fixture's `Run` passes the
 * arguments to `Execute` on the root; flags then write into the fixture's members, and the pre-run
 * and run lambdas record the path of the command they received, which shows how far the run came.
 * Bound values and captured text outlast a run, so tables that execute a tree build a new one for
 * each row. Some tests skip `Execute` and call the flag set or the argument check directly.
 */
#include "pkg/command/command.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace command {
namespace {

// A small tree like the tool's: a root with persistent flags and a pre-run
// step, a parent with children, a deprecated parent, a hidden command, and a
// leaf with local flags.
struct Tree {
  std::unique_ptr<Command> root = std::make_unique<Command>("tool");
  std::ostringstream out, err;
  // The flags write through pointers into these members. `ran` and `pre_ran` hold the path of the
  // command that reached that step; an empty string means the step was not reached.
  std::string key, profile, file, server, token, ran, pre_ran;
  bool wait = false;
  int64_t count = 0;
  std::vector<std::string> set;
  std::vector<std::string> ran_args;
  // Non-owning pointers into the tree held by `root`; they let a test replace a run function or
  // inspect flags without a search.
  Command* leaf = nullptr;
  Command* app = nullptr;

  // The flags keep the addresses of members and the lambdas capture `this`, so a Tree must stay
  // where it was constructed.
  Tree() {
    root->short_help = "Tool CLI";
    root->long_help = "tool helps you.";
    root->SetOutput(&out, &err);
    root->PersistentFlags().String("key", "", &key, "", "the key");
    root->PersistentFlags().String("profile", "", &profile, "default", "the profile");
    // Hidden, and wider than the shown ones: help neither lists it nor makes
    // room for it.
    root->PersistentFlags()
        .String("tessary-server", "", &server, "", "the server")
        .set_hidden(true);
    // No descendant sets a pre-run of its own, so this one serves the whole tree, and `c` is the
    // command being run, not the root.
    root->persistent_pre_run = [this](Command& c, const Args&) {
      pre_ran = c.CommandPath();
      // `AllFlags` returns a set by value, yet the value set here has to reach the command's own
      // flag for the later required-flag check to see it. The outcome is not examined, so a
      // command without a `file` flag passes this step too.
      if (const char* v = std::getenv("TEST_FILE")) c.AllFlags().Set("file", v).ok();
      return errors::Ok();
    };
    auto app_cmd = std::make_unique<Command>("app");
    app_cmd->short_help = "Manage apps";
    // Without arguments the parent prints its own help and ends with 0. With an unknown word it
    // returns quietly, which is why `app unknown` also gives status 0 and no error.
    app_cmd->run = [](Command& c, const Args& args) -> errors::Status {
      if (args.empty()) {
        c.Out() << c.HelpString();
        c.EndRun(0);
        return errors::Ok();
      }
      return errors::Ok();
    };
    // Only the first word, `deploy`, is the name. The text already contains `[flags]`, so the
    // usage line in the help shows it once, not twice.
    auto deploy = std::make_unique<Command>("deploy -f FILENAME [flags]");
    deploy->short_help = "Deploy an app";
    deploy->aliases = {"dep"};
    deploy->example = "tool app deploy -f app.yaml";
    // The backquoted word becomes the name of the value in help: the flag is listed as `--file
    // path`, and the quotes vanish from the description.
    deploy->Flags().String("file", "f", &file, "", "the `path` of the values file");
    deploy->Flags().Bool("wait", "w", &wait, false, "wait for the deploy");
    deploy->Flags().Int("count", "c", &count, 1, "how many");
    deploy->Flags().StringSlice("set", "", &set, {}, "values to set");
    deploy->Flags().String("token", "t", &token, "", "a token").set_hidden(true);
    // Marking looks the flag up by name, so it has to come after the definition of `file`.
    deploy->MarkFlagRequired("file");
    // The first positional argument selects the outcome: `fail` returns an error that is followed
    // by the usage text, `quiet-fail` sets `silence_usage` first and so leaves only the error
    // line, and anything else succeeds.
    deploy->run = [this](Command& c, const Args& args) -> errors::Status {
      ran = c.CommandPath();
      ran_args = args;
      if (!args.empty() && args[0] == "fail") return errors::Error("deploy failed");
      if (!args.empty() && args[0] == "quiet-fail") {
        c.silence_usage = true;
        return errors::Error("quiet failure");
      }
      return errors::Ok();
    };
    // `deploy` is attached while `app_cmd` still owns the parent; after the next statement
    // `app_cmd` is empty. Moving a unique_ptr does not move the Command itself, so both stored
    // addresses stay valid.
    leaf = &app_cmd->AddCommand(std::move(deploy));
    app = &root->AddCommand(std::move(app_cmd));

    auto ci = std::make_unique<Command>("ci COMMAND");
    ci->short_help = "Manage CI";
    ci->deprecated = "it will be removed in future releases";
    // The copied function captures nothing and works on the command it is given, so `ci` prints
    // its own help, not that of `app`.
    ci->run = app->run;
    auto gen = std::make_unique<Command>("generate-config CINAME [flags]");
    gen->short_help = "Generate";
    gen->run = [this](Command& c, const Args&) {
      ran = c.CommandPath();
      return errors::Ok();
    };
    // The child is not marked as deprecated itself, which lets a test tell a notice for the
    // command run from a notice for its parent.
    ci->AddCommand(std::move(gen));
    root->AddCommand(std::move(ci));

    auto secret = std::make_unique<Command>("secret");
    secret->short_help = "Hidden";
    secret->hidden = true;
    secret->run = [this](Command& c, const Args&) {
      ran = c.CommandPath();
      return errors::Ok();
    };
    root->AddCommand(std::move(secret));

    auto shell = std::make_unique<Command>("shell [NAME]");
    shell->short_help = "Shells";
    // These words have no effect on a run by themselves; the check in `args` on the next line is
    // what turns `tcsh` into an error.
    shell->valid_args = {"bash", "zsh"};
    shell->args = OnlyValidArgs();
    shell->run = [this](Command& c, const Args& args) {
      ran = c.CommandPath();
      ran_args = args;
      return errors::Ok();
    };
    root->AddCommand(std::move(shell));
  }

  // `args` leaves out the program name. Calling this twice on one fixture adds to the same streams
  // and keeps the recorded values unless something overwrites them.
  int Run(std::vector<std::string> args) { return root->Execute(args); }
};

// The root has no run function, so an empty command line ends at the help with status 0. The
// deprecated `ci` and the hidden `secret` must be missing, while `help`, which the fixture never
// adds, must be listed. Names are padded to 12 columns although `shell`, the longest one shown,
// has 5 letters.
TEST(CommandTest, RootHelpLayout) {
  Tree t;
  EXPECT_EQ(t.Run({}), 0);
  EXPECT_EQ(t.out.str(),
            "tool helps you.\n"
            "\n"
            "Usage:\n"
            "  tool [command]\n"
            "\n"
            "Available Commands:\n"
            "  app         Manage apps\n"
            "  help        Help about any command\n"
            "  shell       Shells\n"
            "\n"
            "Flags:\n"
            "  -h, --help             help for tool\n"
            "      --key string       the key\n"
            "      --profile string   the profile (default \"default\")\n"
            "\n"
            "Use \"tool [command] --help\" for more information about a command.\n");
  EXPECT_EQ(t.err.str(), "");
  EXPECT_EQ(t.pre_ran, "");  // help alone runs no pre-run step
}

// Help comes before the required-flag check, so leaving out `--file` is no error here. Flags are
// sorted by long name, and a default is printed for `count` (1) but not for an empty string, an
// empty list or false. The local and global blocks are aligned separately, each to its own widest
// entry.
TEST(CommandTest, LeafHelpLayout) {
  Tree t;
  EXPECT_EQ(t.Run({"app", "deploy", "--help"}), 0);
  EXPECT_EQ(t.out.str(),
            "Deploy an app\n"
            "\n"
            "Usage:\n"
            "  tool app deploy -f FILENAME [flags]\n"
            "\n"
            "Aliases:\n"
            "  deploy, dep\n"
            "\n"
            "Examples:\n"
            "tool app deploy -f app.yaml\n"
            "\n"
            "Flags:\n"
            "  -c, --count int     how many (default 1)\n"
            "  -f, --file path     the path of the values file\n"
            "  -h, --help          help for deploy\n"
            "      --set strings   values to set\n"
            "  -w, --wait          wait for the deploy\n"
            "\n"
            "Global Flags:\n"
            "      --key string       the key\n"
            "      --profile string   the profile (default \"default\")\n");
}

TEST(CommandTest, FlagSyntaxAndFinding) {
  // A row gives the arguments and then the expected state of the bound variables; `positional` is
  // what the run function must receive after flags and command names are taken out.
  struct Case {
    std::vector<std::string> args;
    std::string file, key;
    bool wait;
    int64_t count;
    std::vector<std::string> set, positional;
  };
  // In `-wc 0x10`, `w` is boolean and takes nothing, so `c` is the last letter and reads the next
  // argument as 16. `0b1_01` is binary 101, so 5, and `-0o17` is -15. `--set a=1,b=2` adds two
  // items, while the quoted `"c=3,4"` adds one that contains a comma. After `--`, words that look
  // like flags stay positional, and a lone `-` is positional as well.
  const Case cases[] = {
      {{"app", "deploy", "-f", "a.yaml"}, "a.yaml", "", false, 1, {}, {}},
      {{"app", "deploy", "--file=a.yaml", "x", "--wait"}, "a.yaml", "", true, 1, {}, {"x"}},
      {{"--key", "k", "app", "deploy", "-fa.yaml", "-wc", "0x10"}, "a.yaml", "k", true, 16, {}, {}},
      {{"app", "--key=k", "dep", "-f=a", "--wait=false"}, "a", "k", false, 1, {}, {}},
      {{"app", "deploy", "-f", "a", "--set", "a=1,b=2", "--set", "\"c=3,4\""},
       "a",
       "",
       false,
       1,
       {"a=1", "b=2", "c=3,4"},
       {}},
      {{"app", "deploy", "-f", "a", "--", "--wait", "-x"}, "a", "", false, 1, {}, {"--wait", "-x"}},
      {{"app", "deploy", "-f", "a", "-", "deploy"}, "a", "", false, 1, {}, {"-", "deploy"}},
      // Integers are read as Go reads them: base prefixes and "_" between digits.
      {{"app", "deploy", "-f", "a", "-c", "0b1_01"}, "a", "", false, 5, {}, {}},
      {{"app", "deploy", "-f", "a", "--count=-0o17"}, "a", "", false, -15, {}, {}},
      // "-f=" gives the value "="; "-f=x" the value "x"; a boolean before it
      // in the cluster takes no value.
      {{"app", "deploy", "-f="}, "=", "", false, 1, {}, {}},
      {{"app", "deploy", "-wf="}, "=", "", true, 1, {}, {}},
      {{"app", "deploy", "-wf=="}, "=", "", true, 1, {}, {}},
      {{"app", "deploy", "-f", "a", "-c=7"}, "a", "", false, 7, {}, {}},
      {{"app", "deploy", "-f", "a", "-w=false"}, "a", "", false, 1, {}, {}},
      // A flag the parent does not know, before the child's name: its value
      // is taken for the flag's, not for a command's name.
      {{"app", "-f", "a.yaml", "deploy"}, "a.yaml", "", false, 1, {}, {}},
      {{"app", "--file", "a.yaml", "deploy"}, "a.yaml", "", false, 1, {}, {}},
      {{"app", "-fa.yaml", "deploy", "x"}, "a.yaml", "", false, 1, {}, {"x"}},
  };
  for (const Case& c : cases) {
    // A new tree per row: otherwise a flag given in one row would still hold its value in the
    // next, where the default is expected.
    Tree t;
    // Stops the test when the status is wrong, as the values below mean little after a failed run;
    // the captured error text is added to the message.
    ASSERT_EQ(t.Run(c.args), 0) << c.args[0] << " ... " << t.err.str();
    EXPECT_EQ(t.ran, "tool app deploy");
    EXPECT_EQ(t.pre_ran, "tool app deploy");
    EXPECT_EQ(t.file, c.file);
    EXPECT_EQ(t.key, c.key);
    EXPECT_EQ(t.wait, c.wait);
    EXPECT_EQ(t.count, c.count);
    EXPECT_EQ(t.set, c.set);
    EXPECT_EQ(t.ran_args, c.positional);
    // Every case gives the file, by name or by shorthand.
    EXPECT_TRUE(t.leaf->Flags().Lookup("file")->given());
  }
  // Hidden flags are left out of help only: they are still taken.
  Tree t;
  ASSERT_EQ(t.Run({"--tessary-server", "h", "app", "deploy", "-f", "a", "-tx"}), 0) << t.err.str();
  EXPECT_EQ(t.server, "h");
  EXPECT_EQ(t.token, "x");
  // What was given is told apart from what was not, and from no flag at all.
  FlagSet& flags = t.leaf->Flags();
  EXPECT_TRUE(flags.Changed("file"));
  EXPECT_FALSE(flags.Changed("wait"));
  EXPECT_FALSE(flags.Changed("no-such-flag"));
  EXPECT_FALSE(flags.Lookup("wait")->given());
  EXPECT_EQ(flags.Lookup("wait")->value().String(), "false");
  // A value set after the parse (bound from elsewhere) is no longer the
  // command line's.
  ASSERT_TRUE(flags.Set("file", "b").ok());
  // The two questions differ: `Changed` also counts a value set by code, whereas `given` holds
  // only while the value comes from the command line.
  EXPECT_TRUE(flags.Changed("file"));
  EXPECT_FALSE(flags.Lookup("file")->given());
  // The marking functions report through their result whether the name exists; an unknown name
  // gives false and does not end the program.
  EXPECT_TRUE(t.leaf->MarkFlagRequired("wait"));
  EXPECT_FALSE(t.leaf->MarkFlagRequired("no-such-flag"));
  EXPECT_FALSE(t.leaf->MarkFlagFilename("no-such-flag", {"yaml"}));
  EXPECT_TRUE(t.leaf->MarkFlagFilename("file", {"yaml"}));
}

TEST(CommandTest, ErrorsAndExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // With `usage_follows` this is only the start of standard error; without it, it is the entire
    // text, so an empty string demands that nothing at all was printed.
    std::string err_prefix;
    bool usage_follows;
    // Tells on which side of the pre-run step a run stopped. Parsing and the argument check come
    // earlier, so `--nope` and `shell tcsh` expect false; the missing required flag is noticed
    // later and expects true.
    bool pre_run;
  };
  // Suggestions by example: `xpq` becomes `app` by replacing x and q, two edits, so it is offered;
  // `xyz` needs three and is not. `SH` is three letters short of `shell` but begins it when case
  // is ignored. `secrex` is one edit from `secret`, which is hidden and stays unnamed. Among the
  // values, 9223372036854775808 is one more than the largest int64_t, hence out of range rather
  // than invalid syntax.
  const Case cases[] = {
      {{"nope"},
       1,
       "Error: unknown command \"nope\" for \"tool\"\nRun 'tool --help' for usage.\n",
       false,
       false},
      {{"ap"},
       1,
       "Error: unknown command \"ap\" for \"tool\"\n\nDid you mean this?\n\tapp\n\n"
       "Run 'tool --help' for usage.\n",
       false,
       false},
      // Suggested: a name two edits away at most, or one the word begins,
      // without regard to case; never a hidden or deprecated one.
      {{"xpq"},
       1,
       "Error: unknown command \"xpq\" for \"tool\"\n\nDid you mean this?\n\tapp\n\n"
       "Run 'tool --help' for usage.\n",
       false,
       false},
      {{"xyz"},
       1,
       "Error: unknown command \"xyz\" for \"tool\"\nRun 'tool --help' for usage.\n",
       false,
       false},
      {{"APQ"},
       1,
       "Error: unknown command \"APQ\" for \"tool\"\n\nDid you mean this?\n\tapp\n\n"
       "Run 'tool --help' for usage.\n",
       false,
       false},
      {{"SH"},
       1,
       "Error: unknown command \"SH\" for \"tool\"\n\nDid you mean this?\n\tshell\n\n"
       "Run 'tool --help' for usage.\n",
       false,
       false},
      {{"secrex"},
       1,
       "Error: unknown command \"secrex\" for \"tool\"\nRun 'tool --help' for usage.\n",
       false,
       false},
      {{"app", "deploy", "--nope"}, 1, "Error: unknown flag: --nope\n", true, false},
      {{"app", "deploy", "-x"}, 1, "Error: unknown shorthand flag: 'x' in -x\n", true, false},
      {{"app", "deploy", "--file"}, 1, "Error: flag needs an argument: --file\n", true, false},
      {{"app", "deploy", "--=x"}, 1, "Error: bad flag syntax: --=x\n", true, false},
      {{"app", "deploy", "---file"}, 1, "Error: bad flag syntax: ---file\n", true, false},
      // A failing shorthand is named with the cluster from its letter on.
      {{"app", "deploy", "-wx"}, 1, "Error: unknown shorthand flag: 'x' in -x\n", true, false},
      {{"app", "deploy", "-wxw"}, 1, "Error: unknown shorthand flag: 'x' in -xw\n", true, false},
      {{"app", "deploy", "-wf"}, 1, "Error: flag needs an argument: 'f' in -f\n", true, false},
      // "-h=" is "-h" and then a shorthand "=".
      {{"app", "deploy", "-h="}, 1, "Error: unknown shorthand flag: '=' in -=\n", true, false},
      {{"app", "deploy", "-w="}, 1, "Error: unknown shorthand flag: '=' in -=\n", true, false},
      // The letter is quoted as a character literal.
      {{"app", "deploy", "-w'"}, 1, "Error: unknown shorthand flag: '\\'' in -'\n", true, false},
      {{"app", "deploy", "-\x01"},
       1,
       "Error: unknown shorthand flag: '\\x01' in -\x01\n",
       true,
       false},
      {{"app", "deploy", "-\xe9"},
       1,
       "Error: unknown shorthand flag: '\xc3\xa9' in -\xe9\n",
       true,
       false},
      {{"app", "deploy", "-f", "a", "-c", "many"},
       1,
       "Error: invalid argument \"many\" for \"-c, --count\" flag: strconv.ParseInt: parsing "
       "\"many\": invalid syntax\n",
       true,
       false},
      {{"app", "deploy", "-f", "a", "-c", " 1"},
       1,
       "Error: invalid argument \" 1\" for \"-c, --count\" flag: strconv.ParseInt: parsing "
       "\" 1\": invalid syntax\n",
       true,
       false},
      {{"app", "deploy", "-f", "a", "-c", "9223372036854775808"},
       1,
       "Error: invalid argument \"9223372036854775808\" for \"-c, --count\" flag: "
       "strconv.ParseInt: parsing \"9223372036854775808\": value out of range\n",
       true,
       false},
      {{"app", "deploy", "-f", "a", "--wait=yes"},
       1,
       "Error: invalid argument \"yes\" for \"-w, --wait\" flag: strconv.ParseBool: parsing "
       "\"yes\": invalid syntax\n",
       true,
       false},
      // Only the spellings of Go's ParseBool: no other case mix, no empty value.
      {{"app", "deploy", "-f", "a", "--wait=tRUE"},
       1,
       "Error: invalid argument \"tRUE\" for \"-w, --wait\" flag: strconv.ParseBool: parsing "
       "\"tRUE\": invalid syntax\n",
       true,
       false},
      {{"app", "deploy", "-f", "a", "--wait="},
       1,
       "Error: invalid argument \"\" for \"-w, --wait\" flag: strconv.ParseBool: parsing "
       "\"\": invalid syntax\n",
       true,
       false},
      {{"app", "deploy"}, 1, "Error: required flag(s) \"file\" not set\n", true, true},
      {{"app", "deploy", "-f", "a", "fail"}, 1, "Error: deploy failed\n", true, true},
      {{"app", "deploy", "-f", "a", "quiet-fail"}, 1, "Error: quiet failure\n", false, true},
      {{"shell", "tcsh"}, 1, "Error: invalid argument \"tcsh\" for \"tool shell\"\n", true, false},
      {{"app"}, 0, "", false, true},             // the parent prints help and exits 0
      {{"app", "unknown"}, 0, "", false, true},  // a parent given an unknown word
      {{"secret"}, 0, "", false, true},          // hidden commands still run
      {{"shell", "zsh"}, 0, "", false, true},
  };
  for (const Case& c : cases) {
    Tree t;
    EXPECT_EQ(t.Run(c.args), c.status) << c.args[0];
    std::string err = t.err.str();
    // `substr` shortens itself when the text is shorter than the prefix, so a missing message
    // shows up as a failed comparison and not as an exception.
    EXPECT_EQ(err.substr(0, c.err_prefix.size()), c.err_prefix) << err;
    if (c.usage_follows) {
      EXPECT_NE(err.find("Usage:\n"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, c.err_prefix);
    }
    EXPECT_EQ(!t.pre_ran.empty(), c.pre_run) << c.args[0];
  }
}

// An unknown shorthand byte is named as Go's %q names a rune: printable ones
// as they are (a byte from 0x80 up as the character of that number), the
// others escaped, on both sides of each edge of what counts as printable.
TEST(CommandTest, UnknownShorthandIsQuotedAtTheEdgesOfPrintable) {
  // The rows come from both sides of 0x1f/0x20, 0x7e/0x7f and 0xa0/0xa1, plus 0xad, which is
  // escaped between two printable neighbours. Byte 0xa1 is printed as character U+00A1, which is
  // c2 a1 in UTF-8. A backslash is escaped but a double quote is not, because the literal stands
  // in single quotes.
  const struct {
    char byte;
    std::string quoted;
  } cases[] = {
      {'\x1f', "'\\x1f'"},    {' ', "' '"},          {'~', "'~'"},           {'\x7f', "'\\x7f'"},
      {'\x80', "'\\u0080'"},  {'\x9f', "'\\u009f'"}, {'\xa0', "'\\u00a0'"},  {'\xa1', "'\xc2\xa1'"},
      {'\xac', "'\xc2\xac'"}, {'\xad', "'\\u00ad'"}, {'\xae', "'\xc2\xae'"}, {'\xff', "'\xc3\xbf'"},
      {'\\', "'\\\\'"},       {'"', "'\"'"},
  };
  for (const auto& c : cases) {
    // The step through unsigned char keeps bytes from 0x80 up positive in the trace where char is
    // signed; 0xff then reads 255, not -1.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.byte)));
    Tree t;
    // The std::string comes first on purpose: adding a char to the bare literal would be pointer
    // arithmetic.
    const std::string arg = std::string("-") + c.byte;
    EXPECT_EQ(t.Run({"app", "deploy", arg}), 1);
    // Only the quoted letter is escaped; the argument after `in` is repeated byte for byte.
    const std::string want = "Error: unknown shorthand flag: " + c.quoted + " in " + arg + "\n";
    EXPECT_EQ(t.err.str().substr(0, want.size()), want) << t.err.str();
  }
}

// A boolean flag takes every spelling Go's ParseBool takes.
TEST(CommandTest, BoolFlagsTakeEveryParseBoolSpelling) {
  for (const char* spelling : {"1", "t", "T", "true", "TRUE", "True"}) {
    Tree t;
    ASSERT_EQ(t.Run({"app", "deploy", "-f", "a", std::string("--wait=") + spelling}), 0)
        << spelling << ": " << t.err.str();
    EXPECT_TRUE(t.wait) << spelling;
    // The flag prints its value in one form, so `T` or `1` comes back as `true`.
    EXPECT_EQ(t.leaf->Flags().Lookup("wait")->value().String(), "true");
  }
  for (const char* spelling : {"0", "f", "F", "false", "FALSE", "False"}) {
    Tree t;
    // `-w` first turns the flag on, so a false result proves that the spelling was read; with the
    // default alone the check would pass even if it were ignored.
    ASSERT_EQ(t.Run({"app", "deploy", "-f", "a", "-w", std::string("--wait=") + spelling}), 0)
        << spelling << ": " << t.err.str();
    EXPECT_FALSE(t.wait) << spelling;
  }
}

// A list flag reads its value as one line of CSV, as Go's reader does, and
// prints its items as Go's writer does, so that what it prints reads back
// the same.
TEST(CommandTest, ListFlagsReadAndWriteCsv) {
  // A doubled quote inside a quoted item stands for one quote, and a trailing comma adds an empty
  // item, so `"a""b",` gives a"b and an empty string. Blanks are kept. The column in an error
  // counts from 1: in `a"b` the stray quote is at 2, and for the unclosed `"ab`, three characters
  // long, 4 is just past the end.
  const struct {
    std::string text;
    std::vector<std::string> items;
    const char* error;  // part of the refusal, or nullptr
  } reads[] = {
      {"a,b", {"a", "b"}, nullptr},
      {"\"a,b\",c", {"a,b", "c"}, nullptr},
      {"\"a\"\"b\",", {"a\"b", ""}, nullptr},
      {",", {"", ""}, nullptr},
      {"\"\"", {""}, nullptr},
      {" a, b", {" a", " b"}, nullptr},
      {"a\"b", {}, "parse error on line 1, column 2: bare \" in non-quoted-field"},
      {"\"a\"b", {}, "extraneous or missing \" in quoted-field"},
      {"\"ab", {}, "parse error on line 1, column 4: extraneous or missing \" in quoted-field"},
      {"\"a\"\"", {}, "extraneous or missing \" in quoted-field"},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.text);
    Command root("tool");
    std::vector<std::string> items;
    root.Flags().StringSlice("tag", "", &items, {}, "tags");
    // Setting through the flag set reaches the CSV reader directly, without a command line or a
    // run.
    errors::Status st = root.Flags().Set("tag", r.text);
    if (r.error) {
      ASSERT_FALSE(st.ok());
      EXPECT_NE(st.error().Message().find(r.error), std::string::npos) << st.error().Message();
      // For a refused text only the message is compared; the empty `items` of such a row says
      // nothing about what the variable holds.
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.error().Message();
    EXPECT_EQ(items, r.items);
  }

  // An item is quoted when it contains a comma, a quote or a line break, begins with white space
  // (Unicode spaces included), or is exactly `\.`. A blank inside, as in `in side`, needs no
  // quotes, `\.x` needs none either, and empty items are written as nothing between commas.
  const struct {
    std::vector<std::string> items;
    std::string printed;
  } writes[] = {
      {{"a", "b"}, "[a,b]"},
      {{"a,b", "say \"hi\""}, "[\"a,b\",\"say \"\"hi\"\"\"]"},
      {{" lead", "\ttab", "\vv", "\u00a0nbsp", "\u2000q", "\u200ah", "\u3000wide", "in side"},
       "[\" lead\",\"\ttab\",\"\vv\",\"\u00a0nbsp\",\"\u2000q\",\"\u200ah\",\"\u3000wide\",in "
       "side]"},
      {{"line\nbreak", "cr\r"}, "[\"line\nbreak\",\"cr\r\"]"},
      {{"\\.", "\\.x"}, "[\"\\.\",\\.x]"},
      {{"", "x", ""}, "[,x,]"},
      {{"\u00a1no", "\xff_byte"}, "[\u00a1no,\xff_byte]"},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.printed);
    Command root("tool");
    std::vector<std::string> items, back;
    // The items go in as the default, so the writer is tested without the reader having parsed
    // anything first.
    root.Flags().StringSlice("tag", "", &items, w.items, "tags");
    root.Flags().StringSlice("again", "", &back, {}, "tags");
    const std::string printed = root.Flags().Lookup("tag")->value().String();
    EXPECT_EQ(printed, w.printed);
    // Drops the enclosing brackets, which are not part of the CSV: `[a,b]` has 5 characters, and 3
    // of them from index 1 give `a,b`. A second flag with an empty default reads them, so nothing
    // of the first can leak into the comparison.
    ASSERT_TRUE(root.Flags().Set("again", printed.substr(1, printed.size() - 2)).ok());
    EXPECT_EQ(back, w.items);
  }
}

// A list flag given on the command line replaces its default; later uses
// add to what the first one gave.
TEST(CommandTest, ListFlagsReplaceTheirDefault) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> slice, array;
  };
  // The two kinds differ on `c,d`: `--tag` splits it into two items, `--each` keeps it as one.
  // They also differ on an empty value, which leaves `--tag` with no item and `--each` with one
  // empty item.
  const Case cases[] = {
      {{}, {"a", "b"}, {"a", "b"}},
      {{"--tag", "c", "--tag", "d", "--each", "c", "--each", "d"}, {"c", "d"}, {"c", "d"}},
      {{"--tag", "c,d", "--each", "c,d"}, {"c", "d"}, {"c,d"}},
      {{"--tag=", "--each="}, {}, {""}},
  };
  for (const Case& c : cases) {
    Command root("tool");
    std::ostringstream out, err;
    root.SetOutput(&out, &err);
    std::vector<std::string> slice, array;
    root.Flags().StringSlice("tag", "", &slice, {"a", "b"}, "tags");
    root.Flags().StringArray("each", "", &array, {"a", "b"}, "entries");
    // Without a run function the command would print its help in place of a normal run.
    root.run = [](Command&, const Args&) { return errors::Ok(); };
    ASSERT_EQ(root.Execute(c.args), 0) << err.str();
    // The first row has no arguments, so indexing has to be guarded; the others have at least two.
    EXPECT_EQ(slice, c.slice) << (c.args.empty() ? "" : c.args[1]);
    EXPECT_EQ(array, c.array) << (c.args.empty() ? "" : c.args[1]);
  }
}

// `app deploy` without `-f` is refused when nothing supplies the file. Here the pre-run step takes
// it from the environment, which works only because required flags are checked after that step.
TEST(CommandTest, RequiredFlagSatisfiedByPreRun) {
  ::setenv("TEST_FILE", "from-pre-run.yaml", 1);
  Tree t;
  // A non-fatal check, so that a failure still reaches the call that removes the variable; it
  // belongs to the whole process and would otherwise supply a file to later tests.
  EXPECT_EQ(t.Run({"app", "deploy"}), 0) << t.err.str();
  ::unsetenv("TEST_FILE");
  EXPECT_EQ(t.file, "from-pre-run.yaml");
}

TEST(CommandTest, EndRunStopsWithItsStatusAndNoError) {
  // A pre-run that ends the run: the run function and the required-flag check
  // are skipped, nothing is printed.
  {
    Tree t;
    bool ran = false;
    t.root->persistent_pre_run = [](Command& c, const Args&) {
      c.EndRun(3);
      return errors::Ok();
    };
    t.leaf->run = [&ran](Command&, const Args&) {
      ran = true;
      return errors::Ok();
    };
    // `-f` is left out deliberately: status 3 rather than 1 shows that the required-flag check did
    // not happen.
    EXPECT_EQ(t.Run({"app", "deploy"}), 3);
    EXPECT_FALSE(ran);
    EXPECT_EQ(t.err.str(), "");
  }
  // A run that ends with a status; an error returned with it still wins.
  for (bool fail : {false, true}) {
    Tree t;
    t.leaf->run = [fail](Command& c, const Args&) -> errors::Status {
      // The status is recorded before the outcome of the function is known, so the failing variant
      // has both a 4 and an error, and must give 1.
      c.EndRun(4);
      if (fail) return errors::Error("broken");
      return errors::Ok();
    };
    EXPECT_EQ(t.Run({"app", "deploy", "-f", "a"}), fail ? 1 : 4);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the error line.
    EXPECT_EQ(t.err.str().rfind("Error: broken\n", 0) == 0, fail) << t.err.str();
    // A second run of the same tree starts afresh.
    t.leaf->run = [](Command&, const Args&) { return errors::Ok(); };
    t.err.str("");
    // The 4 recorded by the first run must be gone; if it were kept, this run would return it in
    // place of 0.
    EXPECT_EQ(t.Run({"app", "deploy", "-f", "a"}), 0);
  }
}

TEST(CommandTest, DeprecationNoticeBelongsToTheCommandRun) {
  Tree parent;
  EXPECT_EQ(parent.Run({"ci"}), 0);
  EXPECT_EQ(parent.err.str(),
            "Command \"ci\" is deprecated, it will be removed in future releases\n");
  EXPECT_EQ(parent.out.str().substr(0, 10), "Manage CI\n");

  Tree child;
  // `gitlab` is a plain positional argument: the command has no argument check, and only a root
  // with children rejects unknown words by default.
  EXPECT_EQ(child.Run({"ci", "generate-config", "gitlab"}), 0);
  EXPECT_EQ(child.err.str(), "");
  EXPECT_EQ(child.ran, "tool ci generate-config");
}

TEST(CommandTest, HelpCommand) {
  Tree t;
  EXPECT_EQ(t.Run({"help", "app"}), 0);
  // The 39 characters cover the short help, a blank line and the usage heading with its line.
  // `app` has no `[flags]` in its own use text, so here it is added.
  EXPECT_EQ(t.out.str().substr(0, 39), "Manage apps\n\nUsage:\n  tool app [flags]\n");
  EXPECT_EQ(t.pre_ran, "tool help");  // the help command runs the pre-run step
  Tree unknown;
  // An unknown topic is reported on standard error, but the status stays 0, unlike an unknown
  // command, which gives 1.
  EXPECT_EQ(unknown.Run({"help", "nope"}), 0);
  EXPECT_EQ(unknown.err.str().substr(0, 30), "Unknown help topic [`nope`]\nUs");
}

TEST(CommandTest, ArgumentChecks) {
  // The checks are called without a run; the command serves only to supply the path `x` named in a
  // message.
  Command c("x");
  struct Case {
    ArgsFunc check;
    Args args;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {NoArgs(), {}, ""},
      {NoArgs(), {"a"}, "unknown command \"a\" for \"x\""},
      {ExactArgs(1), {"a"}, ""},
      {ExactArgs(1), {}, "accepts 1 arg(s), received 0"},
      {ExactArgs(1), {"a", "b"}, "accepts 1 arg(s), received 2"},
      {MinimumNArgs(2), {"a", "b"}, ""},
      {MinimumNArgs(2), {"a"}, "requires at least 2 arg(s), only received 1"},
      {MaximumNArgs(1), {"a"}, ""},
      {MaximumNArgs(1), {"a", "b"}, "accepts at most 1 arg(s), received 2"},
  };
  for (const Case& k : cases) {
    errors::Status s = k.check(c, k.args);
    // The error is asked for only when the status is not ok; an accepted row compares as an empty
    // string.
    EXPECT_EQ(s.ok() ? "" : s.error().Message(), k.error);
  }
}

// A root whose families are added lazily: each build is counted, and the
// hook records the path of every family it sees built.
struct LazyTree {
  std::unique_ptr<Command> root = std::make_unique<Command>("tool");
  std::ostringstream out, err;
  // Counts calls of the builders by family name; a family that was not built has no entry, so
  // comparing the whole map also proves which ones were left alone.
  std::map<std::string, int> built;
  std::vector<std::string> hooked;
  std::string ran;

  LazyTree() {
    root->SetOutput(&out, &err);
    // The recorded path is `tool app` and not just `app`, so the child must already be attached to
    // its parent when the hook is called.
    root->on_lazy_built = [this](Command& c) { hooked.push_back(c.CommandPath()); };
    // The name is given twice, here and in the command the callback builds, and the two must
    // agree, since the first is all that can be matched before the build.
    root->AddLazyCommand("app", [this] {
      ++built["app"];
      auto app = std::make_unique<Command>("app");
      app->short_help = "Manage apps";
      // The alias exists only inside the built command, so looking for `apps` cannot succeed until
      // the callback has run.
      app->aliases = {"apps"};
      // `app` has no run function of its own; this runnable child is what makes it available and
      // so listed in help.
      auto deploy = std::make_unique<Command>("deploy");
      deploy->run = [this](Command& c, const Args&) {
        ran = c.CommandPath();
        return errors::Ok();
      };
      app->AddCommand(std::move(deploy));
      return app;
    });
    // The lazy name matches the first word of the use text below, not the whole of it.
    root->AddLazyCommand("configure", [this] {
      ++built["configure"];
      auto c = std::make_unique<Command>("configure [flags]");
      c->short_help = "Configure the tool";
      c->run = [this](Command& self, const Args&) {
        ran = self.CommandPath();
        return errors::Ok();
      };
      return c;
    });
    // Added directly, so there is a command that can run without any family being built.
    auto version = std::make_unique<Command>("version");
    version->short_help = "Print the version";
    version->run = [this](Command& c, const Args&) {
      ran = c.CommandPath();
      return errors::Ok();
    };
    root->AddCommand(std::move(version));
  }

  int Run(std::vector<std::string> args) { return root->Execute(args); }
};

TEST(CommandTest, LazyChildrenAreBuiltOnlyWhenTheRunNeedsThem) {
  {
    LazyTree t;
    EXPECT_EQ(t.Run({"version"}), 0);
    EXPECT_EQ(t.ran, "tool version");
    EXPECT_TRUE(t.built.empty());
    EXPECT_TRUE(t.hooked.empty());
  }
  {
    // Named by the arguments: that family alone, once, seen by the hook.
    LazyTree t;
    EXPECT_EQ(t.Run({"app", "deploy"}), 0);
    EXPECT_EQ(t.ran, "tool app deploy");
    // The second run finds the child already built, so the count stays at 1 and the hook is not
    // called again.
    EXPECT_EQ(t.Run({"app", "deploy"}), 0);
    EXPECT_EQ(t.built, (std::map<std::string, int>{{"app", 1}}));
    EXPECT_EQ(t.hooked, std::vector<std::string>{"tool app"});
  }
  {
    // An alias is known only once the families are built.
    LazyTree t;
    // No name equals `apps`, so the search goes on to aliases and needs the families built;
    // `configure` is built as well although it is not run.
    EXPECT_EQ(t.Run({"apps", "deploy"}), 0);
    EXPECT_EQ(t.ran, "tool app deploy");
    EXPECT_EQ(t.built, (std::map<std::string, int>{{"app", 1}, {"configure", 1}}));
  }
  {
    // Help lists every family, in name order, padded by the longest name.
    LazyTree t;
    EXPECT_EQ(t.Run({}), 0);
    EXPECT_NE(t.out.str().find("Available Commands:\n"
                               "  app         Manage apps\n"
                               "  configure   Configure the tool\n"
                               "  help        Help about any command\n"
                               "  version     Print the version\n"),
              std::string::npos)
        << t.out.str();
  }
  {
    // A mistyped name is suggested from the families too.
    LazyTree t;
    // `configur` is one letter short of `configure`. It is no name or alias, so the run fails with
    // 1, and the suggestion shows that a family not built before the run is considered too.
    EXPECT_EQ(t.Run({"configur"}), 1);
    EXPECT_NE(t.err.str().find("unknown command \"configur\" for \"tool\"\n\nDid you mean this?\n"
                               "\tconfigure\n"),
              std::string::npos)
        << t.err.str();
  }
}

}  // namespace
}  // namespace command
