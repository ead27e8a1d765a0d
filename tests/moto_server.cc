#include "tests/moto_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/free_port.h"

namespace testfixtures {
namespace {

// Sends one HTTP request to 127.0.0.1:port; the status code, or 0.
int HttpStatus(int port, const std::string& method, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int status = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string req =
        method + " " + path +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    if (write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[64] = {};
      ssize_t n = read(fd, buf, sizeof buf - 1);
      if (n > 12 && std::string(buf, 5) == "HTTP/") status = std::atoi(buf + 9);
    }
  }
  close(fd);
  return status;
}

}  // namespace

MotoServer::MotoServer() {
  char tmpl[] = "/tmp/zel-moto-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    error_ = "cannot make a temporary folder";
    return;
  }
  dir_ = tmpl;
  log_ = dir_ + "/moto.log";
  // A port taken between the probe and the start stops the server at once: try again.
  for (int i = 0; i < 3 && !Start(); ++i) {
  }
}

bool MotoServer::Start() {
  port_ = FreePort();
  error_.clear();
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    std::string port = std::to_string(port_);
    execlp("moto_server", "moto_server", "-H", "127.0.0.1", "-p", port.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid_ = 0;
      error_ = "moto_server stopped while starting (wait status " + std::to_string(status) +
               (WIFEXITED(status) && WEXITSTATUS(status) == 127 ? ", not found on PATH" : "") + ")";
      return false;
    }
    if (HttpStatus(port_, "GET", "/moto-api/data.json") == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  error_ = "moto_server did not answer within 60 s";
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid_ = 0;
  return false;
}

MotoServer::~MotoServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

errors::Status MotoServer::Started() const {
  if (pid_ > 0 && error_.empty()) return errors::Ok();
  return errors::Error("moto_server did not start: " + error_ + "\n--- its log ---\n" + Log());
}

std::string MotoServer::Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

errors::Status MotoServer::Reset() const {
  int status = HttpStatus(port_, "POST", "/moto-api/reset");
  if (status == 200) return errors::Ok();
  return errors::Error("moto reset answered " + std::to_string(status) + "\n" + Log());
}

std::string MotoServer::Log() const {
  std::ifstream in(log_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

MotoServer& SharedMoto() {
  static MotoServer server;
  return server;
}

}  // namespace testfixtures
