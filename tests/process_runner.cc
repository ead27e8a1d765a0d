/*
 * Runs a program to its end and collects its output, errors and exit status. RunProcess finds the
 * program, forks, and learns through an extra pipe whether the exec worked; one poll loop then
 * feeds stdin and drains both outputs, and the child is reaped only after those streams close. The
 * child sees exactly the map it is given, so callers build that map with CurrentEnvironment or
 * WithOwnHome when it should resemble their own.
 */
#include "tests/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

extern char** environ;

namespace testfixtures {
namespace {

// Searches the PATH of the environment meant for the child, not the caller's. A name with a slash
// is returned unchecked, so a bad one fails later in execve.
std::string FindProgram(const std::string& name, const std::map<std::string, std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  auto it = env.find("PATH");
  std::string path = it == env.end() ? "/usr/local/bin:/usr/bin:/bin" : it->second;
  size_t start = 0;
  // "<=" lets a trailing empty entry count: for "/bin:" the second round starts at 5, the size,
  // and searches the current folder.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st;
    // The regular-file test matters because folders usually pass the X_OK check too.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

void CloseBoth(int fds[2]) {
  if (fds[0] >= 0) close(fds[0]);
  if (fds[1] >= 0) close(fds[1]);
}

}  // namespace

std::map<std::string, std::string> CurrentEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    // Splits at the first "=", so "A=b=c" gives A the value "b=c".
    const char* eq = std::strchr(*e, '=');
    if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  return env;
}

std::map<std::string, std::string> WithOwnHome(std::map<std::string, std::string> env,
                                               const std::string& home) {
  std::error_code ignored;
  std::filesystem::create_directories(home, ignored);
  env["HOME"] = home;
  env["XDG_CONFIG_HOME"] = home + "/.config";
  env["XDG_DATA_HOME"] = home + "/.local/share";
  env["XDG_STATE_HOME"] = home + "/.local/state";
  env["XDG_CACHE_HOME"] = home + "/.cache";
  // It has no replacement under home, and keeping it would leave the child pointed at the caller's
  // runtime folder.
  env.erase("XDG_RUNTIME_DIR");
  return env;
}

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env,
                         const ProcessOptions& options) {
  ProcessResult result;
  if (argv.empty()) {
    result.error = "no program given";
    return result;
  }
  std::string program = FindProgram(argv[0], env);
  if (program.empty()) {
    result.error = argv[0] + ": not found on PATH";
    return result;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only once env_text is complete, because a growing vector moves its strings.
  // All of this happens before fork, so the child need not allocate memory.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, status_pipe[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends out of the new program, while the dup2 copies on 0, 1 and 2
  // do not inherit the flag and stay open.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC) ||
      pipe2(status_pipe, O_CLOEXEC)) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    CloseBoth(in), CloseBoth(out), CloseBoth(err), CloseBoth(status_pipe);
    return result;
  }
  pid_t pid = fork();
  if (pid < 0) {
    result.error = std::string("fork: ") + std::strerror(errno);
    CloseBoth(in), CloseBoth(out), CloseBoth(err), CloseBoth(status_pipe);
    return result;
  }
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    int e = 0;
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) {
      e = errno;
    } else {
      execve(program.c_str(), args.data(), envp.data());
      e = errno;
    }
    // Sends the errno of the failed chdir or execve to the parent, which could not tell a bare
    // exit code 127 from the program's own.
    ssize_t ignored = write(status_pipe[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  close(in[0]);
  // The parent must drop its write ends, or the reads below would never see end of file.
  close(out[1]);
  close(err[1]);
  close(status_pipe[1]);
  int exec_errno = 0;
  // Blocks until the exec succeeds, which closes the child's write end and gives 0 bytes, or until
  // a whole errno arrives.
  if (read(status_pipe[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno) {
    result.error = program + ": " + std::strerror(exec_errno);
  }
  close(status_pipe[0]);

  // Feed stdin and drain both outputs together so no pipe fills up.
  signal(SIGPIPE, SIG_IGN);
  std::string input = options.stdin_text.value_or("");
  size_t written = 0;
  int in_fd = in[1];
  // With nothing to send, closing at once gives the child end of file on stdin.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // POLLOUT promises only some room. A blocking write of a large input could stall while the
    // child waits for its own output to be read.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int out_fd = out[0], err_fd = err[0];
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // Hang-ups and errors also set revents, so a closed pipe reaches the read below and returns
      // 0.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // With SIGPIPE ignored, a child that stops reading causes an EPIPE error here; the rest of
        // the input is dropped and stdin closed.
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written >= input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A failed start takes precedence over the child's own exit code 127.
  if (!result.error.empty()) {
    result.exit_code = -1;
  } else if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace testfixtures
