/*
 * Forks and execs a server, then polls until it answers. SpawnServer reports only a missing user
 * or a failed fork; whatever goes wrong later in the child ends it with 126, 1 or 127, which
 * AwaitServer notices as an early stop. When AwaitServer returns false the pid is already reaped
 * and must not be waited for again.
 */
#include "tests/child_server.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace testfixtures {

pid_t SpawnServer(const ChildServer& child, std::string* error) {
  passwd* pw = nullptr;
  if (!child.user.empty() && geteuid() == 0) {
    pw = getpwnam(child.user.c_str());
    if (pw == nullptr) {
      *error = "no " + child.user + " user";
      return -1;
    }
  }
  // Everything the child needs is made before the fork.
  std::vector<std::string> args = child.argv;
  std::vector<std::string> env = child.env.value_or(std::vector<std::string>{});
  std::vector<char*> argv, envp;
  // These pointers lead into the strings of `args`, which must stay unchanged until the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    *error = "fork failed";
    return -1;
  }
  if (pid == 0) {
    // Groups go first: after setuid the process may no longer change them.
    if (pw != nullptr &&
        (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)) {
      _exit(126);
    }
    // Set after the user switch, because Linux clears this setting when the credentials change.
    if (child.death_signal != 0) prctl(PR_SET_PDEATHSIG, child.death_signal);
    // A parent that died before the prctl would send no signal; the changed parent pid reveals it.
    if (getppid() != parent) _exit(1);
    if (!child.working_dir.empty() && chdir(child.working_dir.c_str()) != 0) _exit(1);
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    int fd = open(child.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    if (child.env) {
      execvpe(argv[0], argv.data(), envp.data());
    } else {
      execvp(argv[0], argv.data());
    }
    _exit(127);
  }
  return pid;
}

bool AwaitServer(pid_t pid, std::chrono::seconds limit, std::chrono::milliseconds poll,
                 const std::function<bool()>& ready, int stop_signal, std::string* error) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG gives 0 while the child still runs, so only its end matches `pid`.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      *error = "the server stopped while starting (exit " + std::to_string(status) + ")";
      return false;
    }
    if (ready()) return true;
    std::this_thread::sleep_for(poll);
  }
  *error = "the server did not get ready within " + std::to_string(limit.count()) + " s";
  kill(pid, stop_signal);
  waitpid(pid, nullptr, 0);
  return false;
}

std::string ReadServerFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testfixtures
