#include "tests/child_server.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace testfixtures {

pid_t SpawnServer(const ChildServer& child, std::string* error) {
  std::vector<std::string> args = child.argv;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    *error = "fork failed";
    return -1;
  }
  if (pid == 0) {
    if (child.user != nullptr && (setgroups(0, nullptr) != 0 || setgid(child.user->pw_gid) != 0 ||
                                  setuid(child.user->pw_uid) != 0)) {
      _exit(126);
    }
    if (child.death_signal != 0) prctl(PR_SET_PDEATHSIG, child.death_signal);
    if (getppid() != parent) _exit(1);
    int fd = open(child.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

bool AwaitServer(pid_t pid, std::chrono::seconds limit, std::chrono::milliseconds poll,
                 const std::function<bool()>& ready, int stop_signal, std::string* error) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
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

}  // namespace testfixtures
