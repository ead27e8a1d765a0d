// A free TCP port on 127.0.0.1 for a server a test starts.
#pragma once

namespace testfixtures {

/// A port no socket is bound to right now (0 when none could be probed).
/// Another process may take it before the caller binds it.
int FreePort();

}  // namespace testfixtures
