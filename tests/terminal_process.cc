/*
 * Forks the program onto a new pseudo-terminal and keeps the master end: Type writes to it, and a
 * reader thread moves what comes out into output_ under mu_ and wakes WaitForOutput. Wait and the
 * destructor reap the child once, tracked by reaped_, and join the reader, which ends when the
 * terminal closes. The process id and status are not locked, so Signal and Wait belong on one
 * thread.
 */
#include "tests/terminal_process.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testfixtures {

TerminalProcess::TerminalProcess(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& env,
                                 const std::string& working_dir) {
  if (argv.empty()) {
    error_ = "no program given";
    return;
  }
  // Both pointer arrays are built before the fork, so the child need not allocate; they borrow
  // from argv and env_text.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  winsize size{};
  size.ws_row = 24;
  size.ws_col = 100;
  pid_t pid = forkpty(&master_, nullptr, nullptr, &size);
  if (pid < 0) {
    error_ = std::string("forkpty: ") + std::strerror(errno);
    return;
  }
  if (pid == 0) {
    // As a user's shell starts it, whatever the test runner ignores or blocks.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    // _exit skips the exit handlers and stream buffers copied from the parent. A failed execve
    // therefore shows as status 127 from Wait, not in error().
    _exit(127);
  }
  pid_ = pid;
  reader_ = std::thread([this] { ReadLoop(); });
}

TerminalProcess::~TerminalProcess() {
  // The kill comes before the join, because the reader stays blocked in read while the program
  // holds the terminal open. master_ is closed last, as the reader uses it.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
  if (reader_.joinable()) reader_.join();
  if (master_ >= 0) close(master_);
}

void TerminalProcess::ReadLoop() {
  char buf[4096];
  while (true) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Locked only after the read, so a quiet program does not block Output or WaitForOutput.
    std::lock_guard lock(mu_);
    if (n <= 0) {  // EIO once the program and its children closed the terminal
      closed_ = true;
      cv_.notify_all();
      return;
    }
    output_.append(buf, static_cast<std::size_t>(n));
    cv_.notify_all();
  }
}

void TerminalProcess::Type(std::string_view keys) {
  while (!keys.empty() && master_ >= 0) {
    ssize_t n = write(master_, keys.data(), keys.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool TerminalProcess::WaitForOutput(std::string_view text, std::size_t from,
                                    std::chrono::seconds limit) {
  std::unique_lock lock(mu_);
  auto found = [&] {
    return output_.size() >= from && output_.find(text, from) != std::string::npos;
  };
  cv_.wait_for(lock, limit, [&] { return found() || closed_; });
  // Checked again after the wait, so text that came with the last output counts even when closed_
  // ended it.
  return found();
}

std::string TerminalProcess::Output() const {
  std::lock_guard lock(mu_);
  return output_;
}

void TerminalProcess::Signal(int sig) {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

int TerminalProcess::Wait(std::chrono::seconds limit) {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      // Asked before the deadline is checked, so a limit of 0 still catches a program that has
      // already ended.
      pid_t r = waitpid(pid_, &status_, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        reaped_ = true;
        return -1;
      }
      poll(nullptr, 0, 10);
    }
    reaped_ = true;
  }
  // Joined first, so that Output() is complete once the status is returned.
  if (reader_.joinable()) reader_.join();
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  // A program ended by SIGINT, signal 2, gives 130.
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

}  // namespace testfixtures
