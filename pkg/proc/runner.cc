#include "pkg/proc/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "pkg/proc/signals.h"

extern char** environ;

namespace proc {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Closes a descriptor once, whatever path the run takes.
struct Fd {
  int fd = -1;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool Names(const std::vector<std::string>& entries, std::string_view name) {
  for (const auto& x : entries) {
    if (NameOf(x) == name) return true;
  }
  return false;
}

// The environment of the child: the process's, then the `added` entries for
// names it lacks, with `extra` entries replacing those of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& added,
                                          const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  std::vector<std::string_view> own;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    own.push_back(NameOf(entry));
    if (!Names(extra, NameOf(entry))) out.emplace_back(entry);
  }
  for (const auto& a : added) {
    const std::string_view name = NameOf(a);
    if (std::find(own.begin(), own.end(), name) == own.end() && !Names(extra, name)) {
      out.push_back(a);
    }
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The children running now, for the signal handler to end. The handler may
// only read memory and make async-signal-safe calls, so the pids live in a
// fixed table; a child beyond its size goes unregistered.
constexpr int kChildSlots = 16;
std::atomic<pid_t> g_children[kChildSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free);

// How long a child may take to end after the signal is passed on to it.
constexpr int kChildGraceMs = 5000;

// The handlers installed before ours, which ours passes the signal on to.
struct sigaction g_previous[NSIG];

// A running child known to the signal handler while the handle lives.
class ChildRegistration {
 public:
  ChildRegistration() = default;
  explicit ChildRegistration(pid_t pid) {
    for (int i = 0; i < kChildSlots; ++i) {
      pid_t expected = 0;
      if (g_children[i].compare_exchange_strong(expected, pid)) {
        slot_ = i;
        return;
      }
    }
  }
  ~ChildRegistration() { Release(); }
  ChildRegistration(ChildRegistration&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  ChildRegistration& operator=(ChildRegistration&&) = delete;
  void Release() {
    if (slot_ >= 0) g_children[slot_].store(0);
    slot_ = -1;
  }

 private:
  int slot_ = -1;
};

long NowMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Passes the signal on to every running child and waits for them to end
// (killing those still running after the grace time), then hands the signal
// to the handler installed before, or to the default action.
void EndChildrenAndPassOn(int sig) {
  int saved = errno;
  pid_t pids[kChildSlots];
  int n = 0;
  for (auto& slot : g_children) {
    pid_t pid = slot.load();
    if (pid > 0) {
      ::kill(pid, sig);
      pids[n++] = pid;
    }
  }
  const long deadline = NowMs() + kChildGraceMs;
  for (int i = 0; i < n; ++i) {
    for (;;) {
      pid_t done = ::waitpid(pids[i], nullptr, WNOHANG);
      if (done == pids[i] || (done < 0 && errno != EINTR)) break;  // ended, or reaped already
      if (NowMs() >= deadline) {
        ::kill(pids[i], SIGKILL);
        while (::waitpid(pids[i], nullptr, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      timespec pause{0, 10 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
  }
  errno = saved;
  const struct sigaction& before = g_previous[sig];
  if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler != SIG_DFL &&
      before.sa_handler != SIG_IGN) {
    before.sa_handler(sig);
    return;
  }
  // SA_RESETHAND has restored the default action; the signal stays blocked
  // until the handler returns, and then ends the process.
  ::raise(sig);
}

}  // namespace

void EndChildrenOnSignals() {
  for (int sig : kEndingSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    g_previous[sig] = old;
    struct sigaction sa {};
    sa.sa_handler = EndChildrenAndPassOn;
    sigemptyset(&sa.sa_mask);
    for (int other : kEndingSignals) sigaddset(&sa.sa_mask, other);
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &sa, nullptr);
  }
}

namespace {

// The names Go gives the signals of Linux, as its "signal: ..." errors
// read; "signal N" for any other.
std::string SignalName(int sig) {
  static constexpr const char* kNames[] = {
      nullptr,
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  if (sig > 0 && sig < static_cast<int>(std::size(kNames))) return kNames[sig];
  return "signal " + std::to_string(sig);
}

}  // namespace

errors::Status Outcome::ExitError() const {
  if (signal == 0 && exit_code == 0) return errors::Ok();
  if (signal != 0) return errors::Error("signal: " + SignalName(signal));
  return errors::Error("exit status " + std::to_string(exit_code));
}

errors::Result<std::string> RealRunner::LookPath(const std::string& program) {
  auto not_found = [&] {
    return errors::Error("exec: \"" + program + "\": executable file not found in $PATH");
  };
  if (program.empty()) return not_found();
  if (program.find('/') != std::string::npos) {
    if (IsExecutableFile(program)) return program;
    return errors::Error("exec: \"" + program + "\": " + ErrnoText(errno ? errno : ENOENT));
  }
  // An empty entry, a relative one such as ".", or no PATH at all would
  // mean the working folder: a cloned repository could then put its own
  // "aws" or "docker" in the way of the user's. Only absolute folders are
  // searched; a program found only through the others is refused by name.
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  bool relative_match = false;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') {
      relative_match =
          relative_match || IsExecutableFile((dir.empty() ? "." : dir) + "/" + program);
      continue;
    }
    std::string candidate = dir + "/" + program;
    if (IsExecutableFile(candidate)) return candidate;
  }
  if (relative_match) {
    return errors::Error("exec: \"" + program +
                         "\": cannot run executable found relative to current directory");
  }
  return not_found();
}

namespace {

// Checks that `spec` can be started: its program found, its folder a folder.
errors::Result<std::string> Startable(RealRunner& runner, const Spec& spec) {
  auto path = runner.LookPath(spec.program);
  if (!path) return path.error();
  if (!spec.dir.empty()) {
    struct stat st;
    if (::stat(spec.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return errors::Error("chdir " + spec.dir + ": " + ErrnoText(errno ? errno : ENOTDIR));
    }
  }
  return path;
}

// A started child: its pid, known to the signal handler until it is reaped.
struct Child {
  pid_t pid = -1;
  ChildRegistration registered;
};

// Starts `spec` at `path`, with `added` in its environment, and the given
// descriptors as its standard input, output and error (-1: the tool's own).
errors::Result<Child> Spawn(const Spec& spec, const std::vector<std::string>& added,
                            const std::string& path, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.dir.c_str());

  std::vector<std::string> argv_text{spec.program};
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = ChildEnvironment(added, spec.env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Blocked until the child is registered, so that a signal never leaves it
  // running on its own; the child starts with the mask from before.
  EndingSignalsBlocked blocked;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &blocked.old());
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return errors::Error("fork/exec " + path + ": " + ErrnoText(rc));
  return Child{pid, ChildRegistration(pid)};
}

// Feeds `input` to `in` and drains `out` into `output` together, so that
// neither side can block the other on a full pipe; closes both.
void Pump(Fd& in, const std::string& input, Fd& out, std::string* output) {
  std::size_t written = 0;
  if (in.fd >= 0) {
    // Our end never blocks: a full pipe must not stop us draining the output.
    ::fcntl(in.fd, F_SETFL, O_NONBLOCK);
    if (input.empty()) in.Close();
  }
  // A child that exits early must not kill us with SIGPIPE.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  while (in.fd >= 0 || out.fd >= 0) {
    pollfd fds[2];
    int n = 0;
    int in_at = -1, out_at = -1;
    if (in.fd >= 0) {
      in_at = n;
      fds[n++] = {in.fd, POLLOUT, 0};
    }
    if (out.fd >= 0) {
      out_at = n;
      fds[n++] = {out.fd, POLLIN, 0};
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in_at >= 0 && fds[in_at].revents) {
      ssize_t w = ::write(in.fd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      if (w < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
      if (written >= input.size()) in.Close();
    }
    if (out_at >= 0 && fds[out_at].revents) {
      char buf[65536];
      ssize_t r = ::read(out.fd, buf, sizeof buf);
      if (r > 0) {
        output->append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        out.Close();
      }
    }
  }
  in.Close();
  out.Close();
  ::sigaction(SIGPIPE, &old, nullptr);
}

// Waits for `child` and records how it ended. It stays known to the signal
// handler until it has ended, and its pid until it is reaped.
void Wait(Child& child, Outcome* outcome) {
  siginfo_t info{};
  while (::waitid(P_PID, child.pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  child.registered.Release();
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    outcome->exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome->exit_code = -1;
    outcome->signal = WTERMSIG(status);
  }
}

errors::Status MakePipe(Fd* read_end, Fd* write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errors::Error("pipe: " + ErrnoText(errno));
  read_end->fd = fds[0];
  write_end->fd = fds[1];
  return errors::Ok();
}

}  // namespace

errors::Status PipeOutcome::ExitError() const {
  if (auto s = first.ExitError(); !s) return s;
  return second.ExitError();
}

errors::Result<Outcome> RealRunner::Run(const Spec& spec) {
  auto path = Startable(*this, spec);
  if (!path) return path.error();

  Fd in_read, in_write, out_read, out_write;
  if (auto s = MakePipe(&in_read, &in_write); !s) return s.error();
  bool capture = spec.output != Spec::Output::kInherit;
  if (capture) {
    if (auto s = MakePipe(&out_read, &out_write); !s) return s.error();
  }
  int err = spec.output == Spec::Output::kCombined ? out_write.fd : -1;
  auto child = Spawn(spec, added_, *path, in_read.fd, out_write.fd, err);
  if (!child) return child.error();
  in_read.Close();
  out_write.Close();

  Outcome outcome;
  Pump(in_write, spec.input.value_or(""), out_read, &outcome.output);
  Wait(*child, &outcome);
  return outcome;
}

errors::Result<PipeOutcome> RealRunner::RunPipe(const Spec& first, const Spec& second) {
  auto first_path = Startable(*this, first);
  if (!first_path) return first_path.error();
  auto second_path = Startable(*this, second);
  if (!second_path) return second_path.error();

  Fd in_read, in_write, link_read, link_write, out_read, out_write;
  for (auto [r, w] : {std::pair{&in_read, &in_write}, std::pair{&link_read, &link_write},
                      std::pair{&out_read, &out_write}}) {
    if (auto s = MakePipe(r, w); !s) return s.error();
  }
  auto first_child = Spawn(first, added_, *first_path, in_read.fd, link_write.fd, out_write.fd);
  if (!first_child) return first_child.error();
  // Only the two programs may hold the link's ends, or the second would
  // never see the end of its input.
  in_read.Close();
  link_write.Close();
  auto second_child = Spawn(second, added_, *second_path, link_read.fd, out_write.fd, out_write.fd);
  link_read.Close();
  out_write.Close();
  if (!second_child) {
    ::kill(first_child->pid, SIGKILL);
    Outcome ignored;
    Wait(*first_child, &ignored);
    return second_child.error();
  }

  PipeOutcome outcome;
  Pump(in_write, first.input.value_or(""), out_read, &outcome.output);
  Wait(*first_child, &outcome.first);
  Wait(*second_child, &outcome.second);
  return outcome;
}

errors::Result<std::string> OutputOrError(Runner& runner, const Spec& spec) {
  auto run = runner.Run(spec);
  if (!run) return run.error();
  if (!run->ExitError()) return errors::Error(run->output);
  return std::move(run->output);
}

RealRunner& RealRunnerInstance() {
  static RealRunner runner;
  return runner;
}

}  // namespace proc
