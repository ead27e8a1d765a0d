/*
 * One thread runs a poll loop, which alone adds and removes pairs; the public methods set flags or
 * the delay under mu_ and, where the poll set must shrink, write a byte to a pipe that wakes the
 * loop. Each round connects the pairs that are due, builds the poll set from the flags, sleeps
 * without the lock, then accepts and copies bytes with it held. Flags are put on the pairs present
 * at the call, so later connections start without them.
 */
#include "tests/stalling_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

namespace testfixtures {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// Writes all of `n` bytes; false when the peer has gone.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE. send
    // may take fewer bytes than asked, hence the loop.
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

StallingRelay::StallingRelay(int upstream) : upstream_port_(upstream) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    std::perror("stalling relay");
    std::abort();
  }
  port_ = ntohs(addr.sin_port);
  // Started last: Loop uses the listening socket and the pipe as soon as it runs.
  thread_ = std::thread([this] { Loop(); });
}

StallingRelay::~StallingRelay() {
  // 'q' makes Loop return. The join has to come before the closes, or the thread could still poll
  // closed descriptors; after it, pairs_ can be read without the lock.
  char stop = 'q';
  (void)!::write(wake_[1], &stop, 1);
  thread_.join();
  for (const Pair& p : pairs_) {
    ::close(p.client);
    if (p.upstream >= 0) ::close(p.upstream);
  }
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void StallingRelay::Wake() {
  char wake = 's';
  (void)!::write(wake_[1], &wake, 1);
}

void StallingRelay::Stall() {
  {
    std::lock_guard lock(mu_);
    for (Pair& p : pairs_) p.stalled = true;
  }
  // Loop may be asleep in poll with these descriptors in its set; the byte makes it build a new
  // set.
  Wake();
}

void StallingRelay::StallAnswers() {
  {
    std::lock_guard lock(mu_);
    for (Pair& p : pairs_) p.answers_stalled = true;
  }
  Wake();
}

// An empty `sent` arms the close at once; otherwise Loop arms it when a client read contains the
// text. No wake is needed, since the poll set stays the same and the flag is read after poll
// returns.
void StallingRelay::CloseOnAnswerAfter(const std::string& sent) {
  std::lock_guard lock(mu_);
  for (Pair& p : pairs_) {
    p.close_after = sent;
    p.close_on_answer = sent.empty();
  }
}

void StallingRelay::DelayNewConnections(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  new_delay_ = delay;
}

void StallingRelay::Loop() {
  char buf[64 * 1024];
  for (;;) {
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    std::vector<size_t> owner;  // the pair of each fd after the first two
    int timeout_ms = -1;        // until the next held-back connection is due
    {
      std::lock_guard lock(mu_);
      auto now = Clock::now();
      // Held-back connections that are due go upstream; newest first, so
      // the indices of the others stay valid when one is dropped.
      for (size_t i = pairs_.size(); i-- > 0;) {
        Pair& p = pairs_[i];
        if (p.upstream >= 0) continue;
        if (now < p.start) {
          // Rounded up, so that 0.4 ms left gives 1 and not a zero time-out that would spin. The
          // cap keeps the value within an int; a longer wait just takes another round.
          auto wait = std::chrono::ceil<std::chrono::milliseconds>(p.start - now).count();
          int ms = static_cast<int>(std::min<long long>(wait, 60'000));
          timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
          continue;
        }
        int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = Loopback(upstream_port_);
        if (up >= 0 && ::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
          p.upstream = up;
        } else {
          // When the upstream cannot be reached, the client's connection is closed too and the
          // pair dropped.
          if (up >= 0) ::close(up);
          ::close(p.client);
          pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      for (size_t i = 0; i < pairs_.size(); ++i) {
        const Pair& p = pairs_[i];
        if (p.stalled || p.upstream < 0) continue;
        fds.push_back({p.client, POLLIN, 0});
        owner.push_back(i);
        if (p.answers_stalled) continue;
        fds.push_back({p.upstream, POLLIN, 0});
        owner.push_back(i);
      }
    }
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents & POLLIN) {
      char c = 0;
      // Other ready descriptors can be skipped in this round: nothing was read from them, so the
      // next poll reports them again.
      if (::read(wake_[0], &c, 1) == 1 && c == 'q') return;
      continue;  // stalled: poll again without those pairs
    }
    // The indices in owner still hold after the unlocked poll, as no other thread changes the
    // list. The flags may have changed, so they are checked again below.
    std::lock_guard lock(mu_);
    if (fds[1].revents & POLLIN) {
      int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        // Connected upstream at the top of the loop, once its delay passed.
        Pair p;
        p.client = client;
        p.start = Clock::now() + new_delay_;
        pairs_.push_back(std::move(p));
        ++accepted_;
      }
    }
    std::vector<size_t> ended;
    for (size_t k = 2; k < fds.size(); ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Pair& p = pairs_[owner[k - 2]];
      if (p.stalled) continue;  // stalled since the poll
      bool answer = fds[k].fd == p.upstream;
      if (answer && p.answers_stalled) continue;
      if (answer && p.close_on_answer) {
        ended.push_back(owner[k - 2]);
        continue;
      }
      int to = answer ? p.client : p.upstream;
      ssize_t n = ::recv(fds[k].fd, buf, sizeof buf, 0);
      // End of stream on either side ends the whole pair; a half-closed connection is not kept.
      if (n <= 0 || !WriteAll(to, buf, static_cast<size_t>(n))) {
        ended.push_back(owner[k - 2]);
        continue;
      }
      // A statement arrives whole on loopback: one read holds its text.
      if (!answer && !p.close_after.empty() &&
          std::string_view(buf, static_cast<size_t>(n)).find(p.close_after) !=
              std::string_view::npos) {
        p.close_on_answer = true;
        p.close_after.clear();
      }
    }
    // Newest first, so the indices of the others stay valid; a pair seen
    // twice is closed once.
    for (auto it = ended.rbegin(); it != ended.rend(); ++it) {
      // A pair's two descriptors are neighbours in the poll set, so a repeated index stands side
      // by side: {0, 2, 2} skips one 2, closes pair 2, then pair 0.
      if (std::next(it) != ended.rend() && *std::next(it) == *it) continue;
      ::close(pairs_[*it].client);
      ::close(pairs_[*it].upstream);
      pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(*it));
    }
  }
}

}  // namespace testfixtures
