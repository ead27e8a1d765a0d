// A loopback TCP relay that can stop passing bytes while every connection
// stays open: a network path that goes quiet without a reset (a fail-over
// that keeps the old route, a dropped route). Each connection accepted on
// its port is relayed to the upstream port, both ways, by the relay's one
// thread. After `Stall()` the connections open at that moment are neither read
// nor written any more: the kernel keeps acknowledging what the peers send
// until the buffers are full, so each peer sees a live connection that never
// answers. Connections accepted after it are relayed as before (a new path).
//
//   testfixtures::StallingRelay relay(pg.Port());
//   ... connect to 127.0.0.1:relay.Port() ...
//   relay.Stall();   // the open connections go quiet
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace testfixtures {

class StallingRelay {
 public:
  /// Listens on 127.0.0.1 at a free port, relaying to 127.0.0.1:`upstream`.
  /// Aborts the test program when no socket can be opened.
  explicit StallingRelay(int upstream);
  /// Ends the thread and closes every connection.
  ~StallingRelay();
  StallingRelay(const StallingRelay&) = delete;
  StallingRelay& operator=(const StallingRelay&) = delete;

  int Port() const { return port_; }
  /// Stops relaying on every connection open now; they stay open.
  void Stall();
  /// Connections accepted so far.
  int Accepted() const { return accepted_.load(); }

 private:
  struct Pair {
    int client = -1, upstream = -1;
    bool stalled = false;
  };
  void Loop();

  int upstream_port_ = 0;
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<Pair> pairs_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace testfixtures
