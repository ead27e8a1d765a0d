/*
 * Runs moto_server as a child process on a probed loopback port and polls it with a small
 * hand-written HTTP client until it answers 200. The constructor prepares the folder and log path
 * that Start needs. Failures are not thrown but kept in error_, which Started joins with the
 * server's log, so callers must check Started before using the endpoint.
 */
#include "tests/moto_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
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

#include "tests/child_server.h"
#include "tests/free_port.h"
#include "tests/temp_folder.h"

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
  // Limits each read to five seconds, so a server that accepts but never answers yields status 0
  // instead of a hang.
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
      // In "HTTP/1.1 200 OK" the code sits at offsets 9 to 11, so more than 12 bytes guarantee all
      // its digits. The buffer's last byte stays zero, which ends the text for atoi.
      if (n > 12 && std::string(buf, 5) == "HTTP/") status = std::atoi(buf + 9);
    }
  }
  close(fd);
  return status;
}

}  // namespace

MotoServer::MotoServer() {
  dir_ = MakeTempFolder("/tmp", "zel-moto");
  if (dir_.empty()) {
    error_ = "cannot make a temporary folder";
    return;
  }
  log_ = dir_ + "/moto.log";
  // A port taken between the probe and the start stops the server at once: try again.
  for (int i = 0; i < 3 && !Start(); ++i) {
  }
}

bool MotoServer::Start() {
  port_ = FreePort();
  // Drops the previous attempt's reason, since Started demands an empty error_ as well as a live
  // pid_.
  error_.clear();
  pid_t pid = SpawnServer({.argv = {"moto_server", "-H", "127.0.0.1", "-p", std::to_string(port_)},
                           .log = log_,
                           .death_signal = SIGTERM},
                          &error_);
  if (pid < 0) return false;
  pid_ = pid;
  auto ready = [&] { return HttpStatus(port_, "GET", "/moto-api/data.json") == 200; };
  if (AwaitServer(pid, std::chrono::seconds(60), std::chrono::milliseconds(100), ready, SIGTERM,
                  &error_)) {
    return true;
  }
  // Without this the destructor would signal and wait for a process id that no longer stands for a
  // running server.
  pid_ = 0;
  return false;
}

MotoServer::~MotoServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure it has stopped writing its log before the folder is
    // removed.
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
