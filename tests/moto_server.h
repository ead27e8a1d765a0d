// A real moto_server (the AWS stand-in) for tests, one per test binary.
//
// The first call to `SharedMoto()` starts `moto_server` (python3 with moto,
// installed on the machine; scripts/install-deps checks for it) on
// 127.0.0.1 at a free port, with its output in a temporary log file, and
// waits until it answers. It is stopped when the test binary ends (and gets
// SIGTERM should the binary die first). When it cannot start, `Started()`
// fails with the reason and the server's own log; tests assert on it and
// never skip.
//
//   auto& moto = testfixtures::SharedMoto();
//   ASSERT_TRUE(moto.Started().ok()) << moto.Started().error().Message();
//   ... point AWS clients at moto.Endpoint() ...
#pragma once

#include <sys/types.h>

#include <string>

#include "pkg/errors/error.h"

namespace testfixtures {

class MotoServer {
 public:
  MotoServer();
  ~MotoServer();
  MotoServer(const MotoServer&) = delete;
  MotoServer& operator=(const MotoServer&) = delete;

  /// Success when the server answers; otherwise the reason and its log.
  errors::Status Started() const;
  /// "http://127.0.0.1:PORT".
  std::string Endpoint() const;
  int Port() const { return port_; }
  /// Forgets every resource made so far (moto's reset call).
  errors::Status Reset() const;
  /// The server's output so far.
  std::string Log() const;

 private:
  bool Start();

  std::string dir_, log_, error_;
  int port_ = 0;
  pid_t pid_ = 0;
};

/// The server of this test binary, started on first use.
MotoServer& SharedMoto();

}  // namespace testfixtures
