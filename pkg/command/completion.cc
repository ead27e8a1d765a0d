/*
 * Writes shell completion scripts as text from a command tree. Each generator first has Tree
 * flatten the commands into a list of nodes, parent before child and root first, then prints that
 * list as lookup tables keyed by command path, such as "tool app deploy". Around the tables it
 * prints a fixed walker that runs at completion time: it reduces the words typed so far to one of
 * those paths and looks up what to offer there. Bash and zsh share their tables and walker through
 * ShTables, while fish and PowerShell get their own, with quoting to match. Nothing is kept
 * between calls, and the scripts are plain strings returned to the caller.
 */
#include "pkg/command/completion.h"

#include <cctype>
#include <string_view>
#include <vector>

#include "pkg/strutil/quote.h"

namespace command {
namespace {

// What the scripts need to know of one flag that is not hidden. Collect fills it by position, so
// the order of the fields matters.
struct FlagInfo {
  std::string name;
  std::string shorthand;
  std::string usage;
  // True when the word after the flag is its value. The walkers must then skip that word instead
  // of reading it as a subcommand.
  bool takes_value = false;
  std::vector<std::string> extensions;  // offered file endings; empty: any file
};

// One command of the tree, flattened. It holds no link to its parent or children, because the
// scripts find those through the path.
struct Node {
  // The full path from the root, like "tool app deploy". It is the key in every table and must
  // equal what the walkers build by joining child names with single spaces.
  std::string path;
  // The root's name, not this command's own, so it is the same in every node. The generators take
  // it from the first node to name their functions and the program.
  std::string name;
  std::vector<std::pair<std::string, std::string>> offered;  // available children: name, short help
  std::vector<std::pair<std::string, std::string>>
      words;  // every child word (names, aliases) -> name
  std::vector<FlagInfo> flags;
  // Accepted words without their descriptions.
  std::vector<std::string> valid_args;
};

// Appends c and then everything below it, depth first, so the first node in out is the command the
// walk began with.
void Collect(Command& c, std::vector<Node>& out) {
  Node n;
  n.path = c.CommandPath();
  n.name = c.Root().Name();
  for (Command* child : c.Commands()) {
    // An unavailable child is left out of what is offered but still goes into words below. Once a
    // user has typed a hidden command by hand, its own subcommands and flags can still be
    // completed.
    if (child->IsAvailableCommand()) n.offered.emplace_back(child->Name(), child->short_help);
    n.words.emplace_back(child->Name(), child->Name());
    // An alias leads to the real name, so "tool environment" resolves to the path "tool env", the
    // only form the tables are keyed by.
    for (const auto& a : child->aliases) n.words.emplace_back(a, child->Name());
  }
  // Inherited flags are in this list too, as --key of the root is under "tool app deploy". Each
  // node is therefore complete and no script has to look at the parents.
  for (Flag* f : c.AllFlags().Sorted()) {
    // Dropping a hidden flag here keeps it out of every table, so no script even names it.
    if (f->hidden()) continue;
    // A flag with a default for use without a value can stand alone and does not take the next
    // word. An empty default means that a value must follow.
    n.flags.push_back(
        {f->name(), f->shorthand(), f->usage(), f->no_opt_default().empty(), f->file_extensions()});
  }
  // A tab ends the word and starts its description. Without a tab, find gives npos and substr
  // keeps the whole text.
  for (const auto& v : c.valid_args) n.valid_args.push_back(v.substr(0, v.find('\t')));
  // The node goes in before the recursion, which puts parents ahead of children. n is moved from
  // here and must not be read afterwards.
  out.push_back(std::move(n));
  for (Command* child : c.Commands()) Collect(*child, out);
}

// The result is never empty, as root itself is always added. The generators rely on that when they
// call front().
std::vector<Node> Tree(Command& root) {
  std::vector<Node> nodes;
  Collect(root, nodes);
  return nodes;
}

// A fish word in single quotes, where "\\" and "\'" are the only escapes.
std::string FishSingle(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// A word as fish reads it: bare when no byte of it means anything to fish,
// else quoted.
std::string FishWord(const std::string& s) {
  // An empty word is never bare. It has to be written as '' or it would vanish from the line.
  bool bare = !s.empty();
  // The byte is taken as unsigned because isalnum is undefined for negative values, which bytes of
  // UTF-8 text can be where char is signed.
  for (unsigned char c : s) {
    bare = bare && (std::isalnum(c) || std::string_view("-_./:=+@,").find(static_cast<char>(c)) !=
                                           std::string_view::npos);
  }
  return bare ? s : FishSingle(s);
}

// The argument of `complete -a`, which fish reads once more as a list of
// words: each word written for that reading, the whole quoted for the script.
std::string FishWords(const std::vector<std::string>& words) {
  std::string list;
  // Two layers of quoting meet here. The word it's first becomes 'it\'s' for the second reading,
  // and the whole list is then quoted again, giving '\'it\\\'s\''.
  for (const auto& w : words) list += (list.empty() ? "" : " ") + FishWord(w);
  return FishSingle(list);
}

// A PowerShell text in single quotes: every single quote is doubled, and
// PowerShell takes the typographic ones (U+2018 to U+201B) as single quotes too.
std::string PsSingle(const std::string& s) {
  std::string out = "'";
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\'') {
      out += "''";
    } else if (s.compare(i, 2, "\xe2\x80") == 0 && i + 2 < s.size() &&
               static_cast<unsigned char>(s[i + 2]) >= 0x98 &&
               static_cast<unsigned char>(s[i + 2]) <= 0x9b) {
      // These quotes are three bytes in UTF-8, E2 80 98 to E2 80 9B, so the whole sequence is
      // written twice. Doubling single bytes would break the character. The step of 2 plus the
      // loop's own step moves past all three.
      out += s.substr(i, 3) + s.substr(i, 3);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out + "'";
}

// Descriptions are cut at the first newline so that each entry stays on one line of the script.
// Text without a newline is kept whole.
std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

std::string Join(const std::vector<std::string>& v, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
  return out;
}

// Lists the flags as a user types them, the long form before the short one. For "tool app deploy"
// in the tests this gives --file -f --help -h --key, and with values_only just --file -f --key.
std::vector<std::string> FlagWords(const Node& n, bool values_only) {
  std::vector<std::string> out;
  for (const auto& f : n.flags) {
    if (values_only && !f.takes_value) continue;
    out.push_back("--" + f.name);
    if (!f.shorthand.empty()) out.push_back("-" + f.shorthand);
  }
  return out;
}

// The shell functions bash and zsh share: the child a word names, the flags
// that take a value, the flags, and the accepted words, by command path.
std::string ShTables(const std::vector<Node>& nodes, const std::string& fn) {
  // The functions answer by printing, so callers read them with $(...). A path or word without a
  // case prints nothing, which callers take as an empty answer. The prefix fn keeps the functions
  // of different programs apart in one shell session.
  std::string out;
  out += "__" + fn + "_child()\n{\n    case \"$1/$2\" in\n";
  for (const Node& n : nodes) {
    // A child is found by path and word together, since the same word can name different commands
    // at different places. For the alias the line reads 'tool/environment') echo 'env' ;;.
    for (const auto& [word, name] : n.words) {
      out += "        " + strutil::ShellSingleQuote(n.path + "/" + word) + ") echo " +
             strutil::ShellSingleQuote(name) + " ;;\n";
    }
  }
  out += "    esac\n}\n\n";
  out += "__" + fn + "_value_flags()\n{\n    case \"$1\" in\n";
  for (const Node& n : nodes) {
    auto words = FlagWords(n, true);
    // A command without such flags needs no case, because no match and an empty list print the
    // same.
    if (!words.empty())
      out += "        " + strutil::ShellSingleQuote(n.path) + ") echo " +
             strutil::ShellSingleQuote(Join(words, " ")) + " ;;\n";
  }
  out += "    esac\n}\n\n";
  out += "__" + fn + "_flag_exts()\n{\n    case \"$1/$2\" in\n";
  for (const Node& n : nodes) {
    for (const auto& f : n.flags) {
      // A flag without endings gets no case. The empty answer tells the completion function to
      // offer any file.
      if (f.extensions.empty()) continue;
      std::string words = strutil::ShellSingleQuote(Join(f.extensions, " "));
      out += "        " + strutil::ShellSingleQuote(n.path + "/--" + f.name) + ") echo " + words +
             " ;;\n";
      // The lookup uses the flag just as it was typed, so both spellings need an entry.
      if (!f.shorthand.empty()) {
        out += "        " + strutil::ShellSingleQuote(n.path + "/-" + f.shorthand) + ") echo " +
               words + " ;;\n";
      }
    }
  }
  out += "    esac\n}\n\n";
  out += "__" + fn + "_flags()\n{\n    case \"$1\" in\n";
  for (const Node& n : nodes) {
    auto words = FlagWords(n, false);
    if (!words.empty())
      out += "        " + strutil::ShellSingleQuote(n.path) + ") echo " +
             strutil::ShellSingleQuote(Join(words, " ")) + " ;;\n";
  }
  out += "    esac\n}\n\n";
  out += "__" + fn + "_words()\n{\n    case \"$1\" in\n";
  for (const Node& n : nodes) {
    // Subcommands come first, then the accepted words. When both are missing the path gets no
    // case, and bash falls back to files.
    std::vector<std::string> words;
    for (const auto& [name, help] : n.offered) words.push_back(name);
    words.insert(words.end(), n.valid_args.begin(), n.valid_args.end());
    if (!words.empty())
      out += "        " + strutil::ShellSingleQuote(n.path) + ") echo " +
             strutil::ShellSingleQuote(Join(words, " ")) + " ;;\n";
  }
  out += "    esac\n}\n\n";
  // The command path of the words before the cursor: flags and their values
  // are skipped, words naming a child descend.
  out += "__" + fn +
         "_path()\n{\n"
         "    local cmdpath=" +
         strutil::ShellSingleQuote(nodes.front().path) +
         " skip=0 word child\n"
         "    for word in \"$@\"; do\n"
         "        if [ \"$skip\" = 1 ]; then skip=0; continue; fi\n"
         "        case \"$word\" in\n"
         "            --) break ;;\n"
         "            -*=*) ;;\n"
         "            -*) case \" $(__" +
         fn +
         "_value_flags \"$cmdpath\") \" in *\" $word \"*) skip=1 ;; esac ;;\n"
         "            *) child=$(__" +
         fn +
         "_child \"$cmdpath\" \"$word\")\n"
         "               if [ -n \"$child\" ]; then cmdpath=\"$cmdpath $child\"; fi ;;\n"
         "        esac\n"
         "    done\n"
         "    echo \"$cmdpath\"\n}\n\n";
  // Traced for --key k environment: --key is among the value flags of "tool", so skip becomes 1
  // and k is passed over; environment maps to env, and the path ends as "tool env". A flag written
  // with "=" carries its own value and skips nothing. The spaces put around the list and the word
  // make only whole flags match, so --fil does not pass for --file.
  return out;
}

}  // namespace

std::string BashCompletion(Command& root) {
  auto nodes = Tree(root);
  const std::string fn = nodes.front().name;
  std::string out = "# bash completion for " + fn + "                  -*- shell-script -*-\n\n";
  out += ShTables(nodes, fn);
  // The slice of COMP_WORDS leaves out the program name and the word under the cursor, so only
  // finished words decide the path. The order of the checks matters: a value is completed first,
  // unless the word starts with "-", then flags, then words. For a flag with endings, folders are
  // added so the user can descend, and -X "!*.yaml" drops every file that does not match. Errors
  // from compopt are discarded because it fails when the function is called outside a running
  // completion, as the tests do.
  out += "_" + fn +
         "()\n{\n"
         "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"\" cmdpath\n"
         "    if [ \"$COMP_CWORD\" -gt 0 ]; then prev=\"${COMP_WORDS[COMP_CWORD-1]}\"; fi\n"
         "    cmdpath=$(__" +
         fn +
         "_path \"${COMP_WORDS[@]:1:COMP_CWORD-1}\")\n"
         "    COMPREPLY=()\n"
         "    case \" $(__" +
         fn +
         "_value_flags \"$cmdpath\") \" in\n"
         "        *\" $prev \"*)\n"
         "            if [[ \"$cur\" != -* ]]; then\n"
         "                compopt -o filenames 2>/dev/null\n"
         "                local exts ext\n"
         "                exts=$(__" +
         fn +
         "_flag_exts \"$cmdpath\" \"$prev\")\n"
         "                if [ -n \"$exts\" ]; then\n"
         "                    COMPREPLY=( $(compgen -d -- \"$cur\") )\n"
         "                    for ext in $exts; do\n"
         "                        COMPREPLY+=( $(compgen -f -X \"!*.$ext\" -- \"$cur\") )\n"
         "                    done\n"
         "                else\n"
         "                    COMPREPLY=( $(compgen -f -- \"$cur\") )\n"
         "                fi\n"
         "                return 0\n"
         "            fi ;;\n"
         "    esac\n"
         "    if [[ \"$cur\" == -* ]]; then\n"
         "        COMPREPLY=( $(compgen -W \"$(__" +
         fn +
         "_flags \"$cmdpath\")\" -- \"$cur\") )\n"
         "        return 0\n"
         "    fi\n"
         "    local words\n"
         "    words=$(__" +
         fn +
         "_words \"$cmdpath\")\n"
         "    if [ -n \"$words\" ]; then\n"
         "        COMPREPLY=( $(compgen -W \"$words\" -- \"$cur\") )\n"
         "    else\n"
         "        compopt -o filenames 2>/dev/null\n"
         "        COMPREPLY=( $(compgen -f -- \"$cur\") )\n"
         "    fi\n"
         "    return 0\n}\n\n"
         "complete -o default -F _" +
         fn + " " + fn + "\n\n# ex: ts=4 sw=4 et filetype=sh\n";
  return out;
}

std::string ZshCompletion(Command& root) {
  auto nodes = Tree(root);
  const std::string fn = nodes.front().name;
  std::string out = "#compdef " + fn + "\n\n# zsh completion for " + fn + "\n\n";
  out += ShTables(nodes, fn);
  // Unlike the shared tables, these functions fill the array reply instead of printing, as
  // descriptions contain spaces and could not be split again. The caller declares reply local, and
  // zsh's dynamic scoping lets the function write to it.
  out += "__" + fn + "_described()\n{\n    case \"$1\" in\n";
  for (const Node& n : nodes) {
    std::vector<std::string> items;
    // _describe splits an item at its first colon into word and description, so later colons in
    // the help, as in "Manage apps: deploy and more", do no harm.
    for (const auto& [name, help] : n.offered)
      items.push_back(strutil::ShellSingleQuote(name + ":" + FirstLine(help)));
    for (const auto& v : n.valid_args) items.push_back(strutil::ShellSingleQuote(v));
    if (!items.empty())
      out += "        " + strutil::ShellSingleQuote(n.path) + ") reply=(" + Join(items, " ") +
             ") ;;\n";
  }
  // An unknown path, or one with nothing to offer, empties reply. The caller tests its length and
  // falls back to files.
  out += "        *) reply=() ;;\n    esac\n}\n\n";
  out += "__" + fn + "_flags_described()\n{\n    case \"$1\" in\n";
  for (const Node& n : nodes) {
    std::vector<std::string> items;
    for (const auto& f : n.flags) {
      // The description is repeated for the short form, since each spelling is an item of its own.
      items.push_back(strutil::ShellSingleQuote("--" + f.name + ":" + FirstLine(f.usage)));
      if (!f.shorthand.empty())
        items.push_back(strutil::ShellSingleQuote("-" + f.shorthand + ":" + FirstLine(f.usage)));
    }
    if (!items.empty())
      out += "        " + strutil::ShellSingleQuote(n.path) + ") reply=(" + Join(items, " ") +
             ") ;;\n";
  }
  out += "        *) reply=() ;;\n    esac\n}\n\n";
  // Arrays in zsh count from 1, so words[2,CURRENT-1] is the finished words after the program
  // name. The endings "yaml yml" become the glob *.(yaml|yml) by turning spaces into bars. The
  // check of funcstack at the end serves two ways of loading: autoloaded, the file's text runs as
  // the function itself and has to call the real one just defined; sourced, it only registers that
  // function.
  out += "_" + fn +
         "()\n{\n"
         "    local cur=${words[CURRENT]} prev=${words[CURRENT-1]} cmdpath\n"
         "    local -a reply\n"
         "    cmdpath=$(__" +
         fn +
         "_path \"${(@)words[2,CURRENT-1]}\")\n"
         "    case \" $(__" +
         fn +
         "_value_flags \"$cmdpath\") \" in\n"
         "        *\" $prev \"*)\n"
         "            if [[ $cur != -* ]]; then\n"
         "                local exts=$(__" +
         fn +
         "_flag_exts \"$cmdpath\" \"$prev\")\n"
         "                if [[ -n $exts ]]; then _files -g \"*.(${exts// /|})\"; else _files; fi\n"
         "                return\n"
         "            fi ;;\n"
         "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        __" +
         fn +
         "_flags_described \"$cmdpath\"\n"
         "        _describe -t flags 'flag' reply\n"
         "        return\n"
         "    fi\n"
         "    __" +
         fn +
         "_described \"$cmdpath\"\n"
         "    if (( ${#reply} )); then\n"
         "        _describe -t commands 'command' reply\n"
         "    else\n"
         "        _files\n"
         "    fi\n}\n\n"
         "if [ \"$funcstack[1]\" = \"_" +
         fn +
         "\" ]; then\n"
         "    _" +
         fn + " \"$@\"\nelse\n    compdef _" + fn + " " + fn + "\nfi\n";
  return out;
}

std::string FishCompletion(Command& root) {
  auto nodes = Tree(root);
  const std::string fn = nodes.front().name;
  std::string out = "# fish completion for " + fn + "\n\n";
  out += "function __" + fn + "_child\n    switch \"$argv[1]/$argv[2]\"\n";
  for (const Node& n : nodes) {
    for (const auto& [word, name] : n.words) {
      out += "        case " + FishSingle(n.path + "/" + word) + "\n            echo " +
             FishSingle(name) + "\n";
    }
  }
  out += "    end\nend\n\n";
  out += "function __" + fn + "_value_flags\n    switch \"$argv[1]\"\n";
  for (const Node& n : nodes) {
    auto words = FlagWords(n, true);
    if (words.empty()) continue;
    // One flag is printed on each line because fish splits command output at newlines, and
    // contains needs the flags as separate arguments.
    out += "        case " + FishSingle(n.path) + "\n            printf '%s\\n'";
    for (const auto& w : words) out += " " + FishSingle(w);
    out += "\n";
  }
  out += "    end\nend\n\n";
  // commandline -opc gives the tokens before the cursor, without the one being typed. The walk
  // follows the same rules as the one for bash and zsh: the program name is dropped, flags and
  // their values are passed over, and "--" ends it.
  out += "function __" + fn +
         "_path\n"
         "    set -l tokens (commandline -opc)\n"
         "    set -l cmdpath " +
         FishSingle(fn) +
         "\n"
         "    set -l skip 0\n"
         "    for word in $tokens[2..-1]\n"
         "        if test $skip = 1\n            set skip 0\n            continue\n        end\n"
         "        switch $word\n"
         "            case '--'\n                break\n"
         "            case '-*=*'\n"
         "            case '-*'\n"
         "                if contains -- $word (__" +
         fn +
         "_value_flags \"$cmdpath\")\n"
         "                    set skip 1\n                end\n"
         "            case '*'\n"
         "                set -l child (__" +
         fn +
         "_child \"$cmdpath\" $word)\n"
         "                if test -n \"$child\"\n                    set cmdpath \"$cmdpath "
         "$child\"\n                end\n"
         "        end\n    end\n    echo $cmdpath\nend\n\n";
  // The token under the cursor serves as a glob prefix. Folders are printed with a slash whatever
  // endings were asked for, so the user can go on into them.
  out += "function __" + fn +
         "_files_ending\n"
         "    for f in (commandline -ct)*\n"
         "        if test -d $f\n"
         "            echo $f/\n"
         "        else\n"
         "            for ext in $argv\n"
         "                if string match -q -- \"*.$ext\" $f\n"
         "                    echo $f\n"
         "                end\n"
         "            end\n"
         "        end\n"
         "    end\nend\n\n";
  // The test that ties a rule to a command: it holds only while the walked path is exactly the one
  // given, so a parent's rules do not show under its children.
  out += "function __" + fn + "_at\n    test (__" + fn + "_path) = \"$argv[1]\"\nend\n\n";
  // Rules set earlier for this program are erased first, so loading the script again does not
  // leave old ones beside the new.
  out += "complete -c " + fn + " -e\n";
  for (const Node& n : nodes) {
    // The path is quoted for the condition, and the condition is quoted again for the script,
    // giving -n '__tool_at \'tool app\''.
    std::string cond = " -n " + FishSingle("__" + fn + "_at " + FishSingle(n.path));
    for (const auto& [name, help] : n.offered) {
      out += "complete -c " + fn + cond + " -f -a " + FishWords({name}) + " -d " +
             FishSingle(FirstLine(help)) + "\n";
    }
    if (!n.valid_args.empty()) {
      // All the words share one rule, as they have no descriptions that would need separate ones.
      out += "complete -c " + fn + cond + " -f -a " + FishWords(n.valid_args) + "\n";
    }
    for (const auto& f : n.flags) {
      out += "complete -c " + fn + cond;
      if (!f.shorthand.empty()) out += " -s " + FishSingle(f.shorthand);
      out += " -l " + FishSingle(f.name);
      // The command in parentheses stands in single quotes, so fish runs it at completion time and
      // not while loading. The -f keeps fish's own file list away, which would show files with
      // other endings.
      if (f.takes_value && !f.extensions.empty()) {
        out += " -r -f -a " +
               FishSingle("(__" + fn + "_files_ending " + Join(f.extensions, " ") + ")");
      } else if (f.takes_value) {
        // The -F asks for files outright, since the rules for subcommands and words at the same
        // command turn them off with -f.
        out += " -r -F";
      }
      out += " -d " + FishSingle(FirstLine(f.usage)) + "\n";
    }
  }
  return out;
}

std::string PowerShellCompletion(Command& root) {
  auto nodes = Tree(root);
  const std::string fn = nodes.front().name;
  // Writes a PowerShell array such as @('yaml', 'yml'), and @() for an empty list, which is still
  // a valid table entry.
  auto list = [](const std::vector<std::string>& v) {
    std::vector<std::string> q;
    for (const auto& s : v) q.push_back(PsSingle(s));
    return "@(" + Join(q, ", ") + ")";
  };
  std::string out = "# powershell completion for " + fn + "\n\n";
  out += "Register-ArgumentCompleter -Native -CommandName " + PsSingle(fn) + " -ScriptBlock {\n";
  out += "    param($wordToComplete, $commandAst, $cursorPosition)\n";
  out += "    $children = @{\n";
  for (const Node& n : nodes) {
    for (const auto& [word, name] : n.words)
      out += "        " + PsSingle(n.path + "/" + word) + " = " + PsSingle(name) + "\n";
  }
  out += "    }\n    $words = @{\n";
  for (const Node& n : nodes) {
    std::vector<std::string> words;
    for (const auto& [name, help] : n.offered) words.push_back(name);
    words.insert(words.end(), n.valid_args.begin(), n.valid_args.end());
    // Every path gets an entry here, even an empty one, and the two flag tables below do the same.
    out += "        " + PsSingle(n.path) + " = " + list(words) + "\n";
  }
  out += "    }\n    $flags = @{\n";
  for (const Node& n : nodes)
    out += "        " + PsSingle(n.path) + " = " + list(FlagWords(n, false)) + "\n";
  out += "    }\n    $valueFlags = @{\n";
  for (const Node& n : nodes)
    out += "        " + PsSingle(n.path) + " = " + list(FlagWords(n, true)) + "\n";
  out += "    }\n    $fileExts = @{\n";
  for (const Node& n : nodes) {
    for (const auto& f : n.flags) {
      // Without an entry the lookup gives null, which the script takes as a flag that accepts any
      // file.
      if (f.extensions.empty()) continue;
      out += "        " + PsSingle(n.path + "/--" + f.name) + " = " + list(f.extensions) + "\n";
      if (!f.shorthand.empty())
        out +=
            "        " + PsSingle(n.path + "/-" + f.shorthand) + " = " + list(f.extensions) + "\n";
    }
  }
  out += "    }\n";
  // The command line includes the word being typed, so the last element is dropped when that word
  // is not empty. If $skip is still set after the loop, the last finished word was a flag waiting
  // for its value, and $pending names it: "tool app deploy --file " looks up 'tool app
  // deploy/--file'. Extension starts with a dot while the table has none, hence the TrimStart.
  // Name lacks the folder, so the typed one is joined back on.
  out +=
      "    $elements = @($commandAst.CommandElements | Select-Object -Skip 1 | ForEach-Object { "
      "$_.ToString() })\n"
      "    if ($wordToComplete -and $elements.Count -gt 0) { $elements = @($elements | "
      "Select-Object -SkipLast 1) }\n"
      "    $path = " +
      PsSingle(fn) +
      "\n"
      "    $skip = $false\n"
      "    $pending = ''\n"
      "    foreach ($w in $elements) {\n"
      "        if ($skip) { $skip = $false; continue }\n"
      "        if ($w -eq '--') { break }\n"
      "        if ($w.StartsWith('-')) {\n"
      "            if (-not $w.Contains('=') -and $valueFlags[$path] -contains $w) { $skip = "
      "$true; "
      "$pending = $w }\n"
      "            continue\n"
      "        }\n"
      "        $child = $children[\"$path/$w\"]\n"
      "        if ($child) { $path = \"$path $child\" }\n"
      "    }\n"
      // A flag's value: files with the flag's endings and folders; for a
      // flag without endings, nothing, so PowerShell offers any file.
      "    if ($skip -and -not $wordToComplete.StartsWith('-')) {\n"
      "        $exts = $fileExts[\"$path/$pending\"]\n"
      "        if (-not $exts) { return }\n"
      "        $dir = Split-Path -Path $wordToComplete -Parent\n"
      "        Get-ChildItem -Path \"$wordToComplete*\" -ErrorAction SilentlyContinue |\n"
      "            Where-Object { $_.PSIsContainer -or $exts -contains $_.Extension.TrimStart('.') "
      "} "
      "|\n"
      "            ForEach-Object {\n"
      "                $name = if ($dir) { Join-Path $dir $_.Name } else { $_.Name }\n"
      "                [System.Management.Automation.CompletionResult]::new($name, $name, "
      "'ProviderItem', $name)\n"
      "            }\n"
      "        return\n"
      "    }\n"
      "    if ($wordToComplete.StartsWith('-')) { $candidates = $flags[$path] } else { $candidates "
      "= $words[$path] }\n"
      "    $candidates | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n"
      "        [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)\n"
      "    }\n"
      "}\n";
  return out;
}

}  // namespace command
