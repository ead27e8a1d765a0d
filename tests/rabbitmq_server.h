// A real RabbitMQ broker for tests and benchmarks, one per test binary.
//
// The first call to `SharedRabbitMQ()` (from the main thread) makes a
// temporary folder and starts `rabbitmq-server` (installed by
// scripts/install-deps) as a child process with its own node name, folders,
// ports and Erlang port mapper, all through the RABBITMQ_* variables, the
// AMQP listener on 127.0.0.1 at a free port, and the user "guest" (password
// "guest") allowed on the default virtual host. As root the broker runs as
// the `rabbitmq` user (the Debian scripts expect it), so the folder belongs
// to that user. The AMQP port answers some seconds after the start; the
// call waits for it. The broker is stopped, its port mapper ended and the
// folder removed when the binary ends; should the binary crash, the broker
// gets SIGTERM (parent-death signal) and stops too.
//
// When the broker cannot start, `Started()` fails with the reason and the
// broker's own log; callers assert on it and never skip. (No GoogleTest
// here, so benchmarks can use it.)
//
//   auto& mq = testfixtures::SharedRabbitMQ();
//   auto st = mq.Started();
//   ASSERT_TRUE(st.ok()) << st.error().Message();
//   ... connect to mq.HostPort() as "guest"/"guest" ...
//   st = mq.Ctl({"close_all_connections", "test"});
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "pkg/errors/error.h"

namespace testfixtures {

class RabbitMQServer {
 public:
  RabbitMQServer();
  ~RabbitMQServer();
  RabbitMQServer(const RabbitMQServer&) = delete;
  RabbitMQServer& operator=(const RabbitMQServer&) = delete;

  /// Success when the broker answers; otherwise the reason and its log.
  errors::Status Started() const;
  std::string Host() const { return "127.0.0.1"; }
  /// The AMQP port.
  int Port() const { return port_; }
  /// "127.0.0.1:<port>", the form of the driver's host setting.
  std::string HostPort() const { return Host() + ":" + std::to_string(port_); }
  std::string User() const { return "guest"; }
  std::string Password() const { return "guest"; }

  /// Runs `rabbitmqctl` against this broker with `args`; its standard
  /// output goes to `*out` when given. An error holds the tool's output.
  errors::Status Ctl(const std::vector<std::string>& args, std::string* out = nullptr) const;
  /// The broker's output and log so far.
  std::string Log() const;

 private:
  bool Start();
  void Stop();
  /// The variables that point the broker and its tools at this instance.
  std::vector<std::string> InstanceEnv() const;

  std::string root_, node_, error_;
  int port_ = 0, dist_port_ = 0, epmd_port_ = 0;
  pid_t pid_ = 0;
  bool running_ = false;
};

/// The broker of this binary, started on first use.
RabbitMQServer& SharedRabbitMQ();

}  // namespace testfixtures
