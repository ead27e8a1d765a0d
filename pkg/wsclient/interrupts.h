// Interrupts (Ctrl-C) that end a log stream.
//
// Abstract so tests can interrupt a stream at a chosen moment; the real
// implementation is SigintInterrupts().
#pragma once

#include <chrono>

namespace wsclient {

class Interrupts {
 public:
  virtual ~Interrupts() = default;
  /// Starts listening and forgets interrupts that arrived before now.
  virtual void Reset() = 0;
  /// Waits up to `timeout` for an interrupt; true when one arrived.
  virtual bool Wait(std::chrono::milliseconds timeout) = 0;
};

/// SIGINT of this process. The first Reset installs a handler that stays for
/// the rest of the process: from then on SIGINT no longer ends the process.
Interrupts& SigintInterrupts();

}  // namespace wsclient
