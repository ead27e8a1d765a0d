// A loopback TCP relay that can stop passing bytes while every connection
// stays open: a network path that goes quiet without a reset (a fail-over
// that keeps the old route, a dropped route). Each connection accepted on
// its port is relayed to the upstream port, both ways, by the relay's one
// thread. After `Stall()` the connections open at that moment are neither read
// nor written any more: the kernel keeps acknowledging what the peers send
// until the buffers are full, so each peer sees a live connection that never
// answers. Connections accepted after it are relayed as before (a new path).
// `StallAnswers()` stops only the upstream's direction (the client's bytes
// still arrive, its answers never come back), `CloseOnAnswerAfter()` ends
// a connection when an answer comes instead of passing it, and
// `DelayNewConnections` makes a slow path for new connections: each is
// connected upstream and relayed only once the delay has passed.
//
//   testfixtures::StallingRelay relay(pg.Port());
//   ... connect to 127.0.0.1:relay.Port() ...
//   relay.Stall();   // the open connections go quiet
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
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
  /// Stops passing the upstream's bytes on every connection open now; the
  /// client's bytes still reach the upstream.
  void StallAnswers();
  /// Closes each connection open now (both ends) when the upstream sends on
  /// it once the client has sent `sent` (a statement's text, such as
  /// "COMMIT"; at once when empty), instead of passing that on: the client's
  /// bytes arrive, their answer never does, and the client sees the
  /// connection end.
  void CloseOnAnswerAfter(const std::string& sent);
  /// Connections accepted from now on wait `delay` before they are connected
  /// upstream and relayed (what the client sends meanwhile waits with them).
  void DelayNewConnections(std::chrono::milliseconds delay);
  /// Connections accepted so far.
  int Accepted() const { return accepted_.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Pair {
    int client = -1, upstream = -1;  ///< upstream -1: still held back
    Clock::time_point start{};       ///< when a held-back connection goes upstream
    bool stalled = false;
    bool answers_stalled = false;
    bool close_on_answer = false;
    std::string close_after;  ///< sent by the client, sets close_on_answer
  };
  void Loop();
  void Wake();

  int upstream_port_ = 0;
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<Pair> pairs_;                 // guarded by mu_
  std::chrono::milliseconds new_delay_{0};  // guarded by mu_
  std::thread thread_;
};

}  // namespace testfixtures
