// A TCP port on 127.0.0.1 that was free a moment ago, for test servers that
// must be told their port before they start (a server that then finds it
// taken fails to start: try again with another).
#pragma once

namespace testfixtures {

/// A free loopback port, or 0 when none could be found.
int FreeLoopbackPort();

}  // namespace testfixtures
