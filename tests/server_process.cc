/*
 * Forks a server process with its own user, folder, log and environment, and returns its pid
 * without waiting for it to be ready. Failures in the child show only as its exit status: 126 for
 * the user switch, 127 for the exec, 1 for a lost parent or working folder.
 */
#include "tests/server_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

extern char** environ;

namespace testfixtures {

pid_t SpawnServer(const ServerProcess& p, std::string* error) {
  passwd* pw = nullptr;
  if (geteuid() == 0) {
    pw = getpwnam(p.user.c_str());
    if (pw == nullptr) {
      *error = "no " + p.user + " user";
      return -1;
    }
  }
  // Everything the child needs is made before the fork.
  std::vector<std::string> args = p.argv, env = p.env.value_or(std::vector<std::string>{});
  std::vector<char*> argv, envp;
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
    // Groups go first, as setuid gives up the right to change them.
    if (pw != nullptr &&
        (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)) {
      _exit(126);
    }
    // Set after the user switch, because a change of credentials clears the death signal.
    if (p.death_signal != 0) prctl(PR_SET_PDEATHSIG, p.death_signal);
    // A parent that died before the prctl call would never trigger the signal, so the child checks
    // and leaves.
    if (getppid() != parent) _exit(1);
    if (!p.working_dir.empty() && chdir(p.working_dir.c_str()) != 0) _exit(1);
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    // Appending keeps the output of earlier starts that used the same log.
    int fd = open(p.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execve(argv[0], argv.data(), p.env ? envp.data() : environ);
    _exit(127);
  }
  return pid;
}

}  // namespace testfixtures
