/*
 * Brings up a private broker in a temporary folder and takes it down again. The constructor writes
 * the settings, hands the folder to the broker's user when root, and calls Start up to three
 * times, each time with fresh ports. Start spawns the server script and polls until the listener
 * is proven to be this broker's own; its failures after the spawn go through Stop, which the
 * destructor also uses. InstanceEnv is the one source of names, ports and paths, so the server and
 * the rabbitmqctl calls made by Ctl address the same instance. A failure is kept in error_ and
 * reported by Started.
 */
#include "tests/rabbitmq_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/child_server.h"
#include "tests/free_port.h"
#include "tests/process_runner.h"
#include "tests/temp_folder.h"

extern char** environ;

namespace testfixtures {
namespace {

constexpr char kRabbitUser[] = "rabbitmq";
constexpr char kScripts[] = "/usr/lib/rabbitmq/bin";
// The limit holds for each start attempt, so three attempts that all time out take about six
// minutes.
constexpr int kStartSeconds = 120;

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

bool PortAnswers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Whether the process `pid` holds the socket listening on 127.0.0.1:`port`.
// Another suite's broker, started beside this one, may have won the probed
// port: it answers there too, but this broker's settings and users are not
// its own.
bool HoldsListener(pid_t pid, int port) {
  // The table maps the listening address to a socket inode, and the links under /proc/<pid>/fd
  // show whether the process has that inode open.
  std::ifstream table("/proc/net/tcp");
  std::string row;
  std::getline(table, row);  // the heading
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
  std::string inode;
  while (std::getline(table, row)) {
    std::istringstream fields(row);
    std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, node;
    fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> node;
    if (address == local && state == "0A") {  // LISTEN
      inode = node;
      break;
    }
  }
  if (inode.empty()) return false;
  const std::string socket = "socket:[" + inode + "]";
  // If the folder cannot be opened, for instance because the process is gone, the range is empty
  // and the answer is false.
  std::error_code ec;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(fd.path(), link_ec).string() == socket) return true;
  }
  return false;
}

bool WaitExit(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Zero means the child is still running. Both a reaped child and an error, such as no such
    // child, count as gone.
    if (waitpid(pid, nullptr, WNOHANG) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

RabbitMQServer::RabbitMQServer() {
  if (access((std::string(kScripts) + "/rabbitmq-server").c_str(), X_OK) != 0) {
    error_ = "no rabbitmq-server under /usr/lib/rabbitmq/bin (run scripts/install-deps)";
    return;
  }
  // The process id separates test binaries running side by side, and the counter separates several
  // brokers within one binary.
  static std::atomic<int> counter{0};
  node_ = "zel-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "@localhost";
  root_ = MakeTempFolder("/tmp", "zel-rabbitmq");
  if (root_.empty()) {
    error_ = "cannot make a temporary folder";
    return;
  }
  // The files must exist before the ownership change below, which covers each of them by name.
  if (!WriteFile(root_ + "/enabled_plugins", "[].\n") ||
      !WriteFile(root_ + "/rabbitmq.conf",
                 "disk_free_limit.absolute = 1MB\nlog.file.level = info\n") ||
      !WriteFile(root_ + "/rabbitmq-env.conf", "")) {
    error_ = "cannot write the broker's settings";
    return;
  }
  if (geteuid() == 0) {
    passwd* pw = getpwnam(kRabbitUser);
    if (pw == nullptr) {
      error_ = "no rabbitmq user (run scripts/install-deps)";
      return;
    }
    // The empty entry stands for the folder itself, which the broker's user must own to create its
    // database, log and pid file there.
    for (const char* f : {"", "/enabled_plugins", "/rabbitmq.conf", "/rabbitmq-env.conf"}) {
      if (chown((root_ + f).c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        error_ = "cannot hand the temporary folder to the rabbitmq user";
        return;
      }
    }
  }
  // A port taken between the probe and the start stops the broker: try again.
  for (int attempt = 0; attempt < 3 && !running_; ++attempt) running_ = Start();
  // A later attempt may succeed after an earlier one failed, so its message is dropped.
  if (running_) error_.clear();
}

std::vector<std::string> RabbitMQServer::InstanceEnv() const {
  return {"HOME=" + root_,
          "RABBITMQ_NODENAME=" + node_,
          "RABBITMQ_NODE_IP_ADDRESS=127.0.0.1",
          "RABBITMQ_NODE_PORT=" + std::to_string(port_),
          "RABBITMQ_DIST_PORT=" + std::to_string(dist_port_),
          "ERL_EPMD_PORT=" + std::to_string(epmd_port_),
          "ERL_EPMD_ADDRESS=127.0.0.1",
          "RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS=-kernel inet_dist_use_interface {127,0,0,1}",
          "RABBITMQ_MNESIA_BASE=" + root_ + "/mnesia",
          "RABBITMQ_LOG_BASE=" + root_ + "/log",
          "RABBITMQ_LOGS=" + root_ + "/log/rabbit.log",
          "RABBITMQ_CONFIG_FILE=" + root_ + "/rabbitmq.conf",
          "RABBITMQ_ADVANCED_CONFIG_FILE=" + root_ + "/advanced.config",
          "RABBITMQ_ENABLED_PLUGINS_FILE=" + root_ + "/enabled_plugins",
          "RABBITMQ_CONF_ENV_FILE=" + root_ + "/rabbitmq-env.conf",
          "RABBITMQ_PID_FILE=" + root_ + "/rabbit.pid"};
}

bool RabbitMQServer::Start() {
  // The ports are probed one after another, so the same number could come up twice; zero or any
  // equal pair ends this attempt.
  port_ = FreePort();
  dist_port_ = FreePort();
  epmd_port_ = FreePort();
  if (port_ == 0 || dist_port_ == 0 || epmd_port_ == 0 || port_ == dist_port_ ||
      port_ == epmd_port_ || dist_port_ == epmd_port_) {
    error_ = "no free ports";
    return false;
  }
  ChildServer proc;
  proc.argv = {std::string(kScripts) + "/rabbitmq-server"};
  proc.env.emplace();
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    // Inherited settings would point the broker at another instance, and a second HOME entry would
    // leave it open which one counts. InstanceEnv supplies the replacements.
    if (v.rfind("RABBITMQ_", 0) == 0 || v.rfind("ERL_", 0) == 0 || v.rfind("HOME=", 0) == 0) {
      continue;
    }
    proc.env->push_back(v);
  }
  for (auto& v : InstanceEnv()) proc.env->push_back(v);
  proc.user = kRabbitUser;
  proc.death_signal = SIGTERM;  // the script turns it into an orderly stop
  proc.log = root_ + "/server.out";
  proc.working_dir = root_;
  pid_t pid = SpawnServer(proc, &error_);
  if (pid < 0) return false;
  pid_ = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // The child is already reaped here, so clearing pid_ keeps Stop from signalling a process id
      // that may be reused; Stop then only ends the port mapper. The status is the raw wait value:
      // exit code 1 shows as 256.
      pid_ = 0;
      error_ = "the broker stopped while starting (status " + std::to_string(status) + ")";
      Stop();
      return false;
    }
    if (PortAnswers(port_)) {
      // The port is this broker's once its VM (its pid file) holds the listener.
      pid_t vm = std::atoi(ReadServerFile(root_ + "/rabbit.pid").c_str());
      // A pid file that is empty or has no number yet gives 0, which the check on vm rules out;
      // the spawned process itself is tried as well. If neither holds the listener, polling goes
      // on until the deadline.
      if ((vm > 0 && HoldsListener(vm, port_)) || HoldsListener(pid_, port_)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  error_ = "the broker did not answer on its port within " + std::to_string(kStartSeconds) + " s";
  Stop();
  return false;
}

void RabbitMQServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // An orderly stop gets 60 seconds. After that the VM is killed by its pid file, since killing
    // the script alone could leave it running, and the last waitpid reaps the script.
    if (!WaitExit(pid_, std::chrono::seconds(60))) {
      // The script did not bring the broker down: end the VM and the script.
      std::string vm = ReadServerFile(root_ + "/rabbit.pid");
      if (int vm_pid = std::atoi(vm.c_str()); vm_pid > 0) kill(vm_pid, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
  }
  if (epmd_port_ > 0) {
    // The port mapper the broker started outlives it; it serves only this
    // instance, so end it.
    (void)RunProcess({"epmd", "-port", std::to_string(epmd_port_), "-kill"}, CurrentEnvironment());
  }
}

RabbitMQServer::~RabbitMQServer() {
  // The broker must be down before its folder is removed, as it writes its database and logs
  // there.
  Stop();
  if (!root_.empty()) (void)RunProcess({"rm", "-rf", root_}, CurrentEnvironment());
}

errors::Status RabbitMQServer::Started() const {
  if (running_) return errors::Ok();
  return errors::Error(error_ + "\n--- broker log ---\n" + Log());
}

std::string RabbitMQServer::Log() const {
  if (root_.empty()) return "";
  return ReadServerFile(root_ + "/server.out") + ReadServerFile(root_ + "/log/rabbit.log");
}

errors::Status RabbitMQServer::Ctl(const std::vector<std::string>& args, std::string* out) const {
  // Without a running broker this returns the start failure with its log, and *out is left
  // untouched.
  if (!running_) return Started();
  ProcessResult r;
  // The tool's own distribution port is free when probed but may be taken before the tool binds
  // it (other tests run beside this one): the tool then fails to start its distribution, and a
  // fresh port is tried.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<std::string> argv;
    // The env command comes after the user switch, so the instance's variables are set for the
    // tool whatever runuser does to the environment.
    if (geteuid() == 0) argv = {"runuser", "-u", kRabbitUser, "--"};
    argv.push_back("env");
    for (auto& v : InstanceEnv()) argv.push_back(v);
    std::string cli_port = std::to_string(FreePort());
    // Equal lower and upper bounds pin the tool to the one port just probed.
    argv.push_back("RABBITMQ_CTL_DIST_PORT_MIN=" + cli_port);
    argv.push_back("RABBITMQ_CTL_DIST_PORT_MAX=" + cli_port);
    argv.push_back(std::string(kScripts) + "/rabbitmqctl");
    argv.push_back("-n");
    argv.push_back(node_);
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.working_dir = root_;
    r = RunProcess(argv, CurrentEnvironment(), options);
    if (r.exit_code == 0) break;
    // Only a failed distribution start is worth another port; any other failure is final and
    // reported as it is.
    if ((r.out + r.err).find("Distribution failed") == std::string::npos) break;
  }
  if (out != nullptr) *out = r.out;
  if (r.exit_code == 0) return errors::Ok();
  return errors::Error("rabbitmqctl failed (" + std::to_string(r.exit_code) + "): " + r.error +
                       r.out + r.err);
}

RabbitMQServer& SharedRabbitMQ() {
  // Built on the first call, while concurrent callers wait, and destroyed at normal program exit,
  // which stops the broker.
  static RabbitMQServer server;
  return server;
}

}  // namespace testfixtures
