// A loopback port that takes connections and never says a word: the kernel
// completes each TCP handshake, nothing ever reads, answers or closes. It
// stands in for a host that hangs a client without a time-out of its own.
//
//   testfixtures::SilentListener silent;
//   client.Get("https://" + silent.HostPort() + "/x");  // must give up by itself
#pragma once

#include <string>

namespace testfixtures {

class SilentListener {
 public:
  /// Listens on 127.0.0.1 at a free port. Aborts the test program when no
  /// socket can be opened.
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  /// "127.0.0.1:PORT".
  std::string HostPort() const;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testfixtures
