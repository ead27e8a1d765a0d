// The entry of zel: the environment settings, the logger, then the command
// tree over the process's services, run with the process arguments.
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cmd/zel/cmd/config_binding.h"
#include "cmd/zel/cmd/root.h"
#include "pkg/cli/platform.h"
#include "pkg/config/envconf.h"
#include "pkg/files/disk.h"
#include "pkg/files/files.h"
#include "pkg/logger/logger.h"
#include "pkg/proc/runner.h"
#include "pkg/sdk/model/kept_heap.h"
#include "pkg/strutil/terminal_text.h"

namespace {

// Standard output with the reason of a failed write kept, so that output the
// command could not deliver (a full disk, a closed stream) fails the run with
// a message saying why, instead of ending as a success with the output lost.
class StdoutBuffer : public std::streambuf {
 public:
  ~StdoutBuffer() override { sync(); }

  /// The errno of the first failed write; 0 while every write went through.
  int failure() const { return failure_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? 0 : c;
    pending_ += traits_type::to_char_type(c);
    if (pending_.size() >= kFlushAt && sync() != 0) return traits_type::eof();
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<std::size_t>(n));
    if (pending_.size() >= kFlushAt && sync() != 0) return 0;
    return n;
  }
  int sync() override {
    std::string_view left = pending_;
    while (!left.empty() && failure_ == 0) {
      ssize_t n = ::write(STDOUT_FILENO, left.data(), left.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failure_ = errno;
      if (n > 0) left.remove_prefix(static_cast<std::size_t>(n));
    }
    pending_.clear();
    return failure_ == 0 ? 0 : -1;
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  std::string pending_;
  int failure_ = 0;
};

// Standard error for the command framework's lines ("Error: ..." with the
// message, which often quotes the platform): control characters in them are
// shown, not obeyed, wherever the lines go, since they are read by people.
class ErrorTextBuffer : public std::streambuf {
 public:
  explicit ErrorTextBuffer(std::streambuf* target) : target_(target) {}
  ~ErrorTextBuffer() override {
    Put(filter_.Finish());
    // The stream outlives this buffer (a run may end through exit()).
    if (std::cerr.rdbuf() == this) std::cerr.rdbuf(target_);
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    char ch = traits_type::to_char_type(c);
    return Put(filter_.Feed(std::string_view(&ch, 1))) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return Put(filter_.Feed(std::string_view(s, static_cast<std::size_t>(n)))) ? n : 0;
  }
  int sync() override { return target_->pubsync(); }

 private:
  bool Put(const std::string& text) {
    auto n = static_cast<std::streamsize>(text.size());
    return target_->sputn(text.data(), n) == n;
  }
  std::streambuf* target_;
  strutil::TerminalText filter_{strutil::TerminalText::kReplaceColours};
};

int Run(int argc, char** argv) {
  // The ".env" goes into the view zel's own readers share, never into the
  // process environment: the C library, the libraries zel loads and the
  // programs it runs see the user's environment alone.
  const config::DotenvRules& rules = cmd::ZelDotenvRules();
  (void)config::InitializeConfigs(true, rules);
  logger::initLoggerForCmd();
  const config::Environment& env = config::ProcessEnv();
  files::SetInputLimits(cli::InputFileLimits(env));
  if (const auto& ignored = config::IgnoredDotenvNames(); !ignored.empty()) {
    logger::Log().Warn(
        "Ignoring {} from .env: where credentials go, what is trusted and what code runs are "
        "taken from the environment only",
        fmt::join(ignored, ", "));
  }
  auto root = cmd::NewRootCommand(cmdutil::ProcessServices());
  if (auto left = cmd::DotenvNamesNotPassedOn(*root, env, rules); !left.empty()) {
    logger::Log().Warn(
        "Not passing on {} from .env: zel takes no such setting, and the programs it runs get "
        "only the AWS profile and keys from .env",
        fmt::join(left, ", "));
  }
  // What the programs zel runs get from the ".env": the names passed on.
  proc::RealRunnerInstance().SetAddedEnvironment(cmd::DotenvEntriesPassedOn(env, rules));
  std::vector<std::string> args(argv + 1, argv + argc);
  return root->Execute(args);
}

}  // namespace

int main(int argc, char** argv) {
  // A command that receives a large answer decodes it into records faulted in
  // once, and frees them only to end.
  sdk::KeepFreedMemory();
  // A temporary file (a new credentials file, a large download) must not
  // outlive a Ctrl-C or a kill.
  files::RemoveTemporaryFilesOnSignals();
  // A program the tool runs is ended before the tool is, and so before its
  // folder lock is released; the handler above then removes the temporary
  // files.
  proc::EndChildrenOnSignals();
  // Static, so that a process that ends through exit() still delivers it.
  static StdoutBuffer out;
  std::streambuf* original = std::cout.rdbuf(&out);
  static ErrorTextBuffer err(std::cerr.rdbuf());
  std::cerr.rdbuf(&err);
  int status = 1;
  try {
    status = Run(argc, argv);
  } catch (const std::exception& e) {
    // Nothing should throw this far; if something does, end with one line, not an abort.
    std::cerr << "Error: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "Error: unexpected failure\n";
  }
  std::cout.flush();
  std::cout.rdbuf(original);
  if (out.failure() != 0 && status == 0) {
    std::cerr << "Error: " << files::PathError("write", "/dev/stdout", out.failure()).Message()
              << "\n";
    status = 1;
  }
  return status;
}
