// Fuzzes what the WebSocket client makes of a server's bytes, which a hostile
// platform chooses: reading must never crash, hang or leak, whether the
// bytes answer the upgrade themselves or follow a proper answer; and
// messages a conforming server sends, in any fragments and with control
// frames between them, come out exactly as they were sent.
//
// The first byte chooses: 0 the rest answers the upgrade request itself,
// 1 the rest are frames after a proper answer, 2 the rest describes
// messages that are sent as a server sends them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/ws_messages.h"
#include "pkg/wsclient/connection.h"

namespace {

void RoundTrip(FuzzedDataProvider& in) {
  fuzzing::WsMessages sent = fuzzing::MessagesFrom(in, 70000, nullptr);
  std::vector<std::string> read;
  errors::Status st = wsclient::ReadServerBytes(sent.bytes, false, [&](std::string_view frame) {
    read.emplace_back(frame);
    return true;
  });
  if (!st.ok() || read != sent.messages) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
    case 1: {
      std::size_t total = 0;
      errors::Status st =
          wsclient::ReadServerBytes(rest, data[0] % 3 == 0, [&](std::string_view f) {
            total += f.size();
            return true;
          });
      // Frames are never larger than the bytes they came in.
      if (total > rest.size()) std::abort();
      if (data[0] % 3 == 1 && !st.ok()) std::abort();  // the answer was proper
      break;
    }
    default: {
      FuzzedDataProvider in(data + 1, size - 1);
      RoundTrip(in);
    }
  }
  return 0;
}
