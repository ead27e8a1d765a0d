// Fuzzes what the server's WebSocket connections make of a caller's frames,
// which anyone who can reach the server chooses: reading must never crash,
// hang or leak; and messages a conforming client sends, in any fragments and
// with control frames between them, come out exactly as they were sent while
// they are within the read limit, the first larger one failing the read as
// too big (the limits chosen by the input, the first message's and the later
// ones', so that both sides of each are met).
//
// The first byte chooses: even, the rest are frames read under the default
// limits and the authenticated limit after the first message; odd, the rest
// describes the limits and messages that are sent as a client sends them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/ws_messages.h"
#include "pkg/webctx/websocket.h"

namespace {

void RoundTrip(FuzzedDataProvider& in) {
  webctx::WebSocketLimits limits;
  limits.first_read_limit = in.ConsumeIntegralInRange<std::size_t>(1, 9000);
  const std::size_t later = in.ConsumeIntegralInRange<std::size_t>(0, 9000);
  uint8_t mask[4];
  for (auto& b : mask) b = in.ConsumeIntegral<uint8_t>();
  fuzzing::WsMessages sent = fuzzing::MessagesFrom(in, 20000, mask);
  // The messages read before the first one over its limit.
  std::vector<std::string> want;
  bool too_big = false;
  for (const std::string& m : sent.messages) {
    std::size_t limit = want.empty() || later == 0 ? limits.first_read_limit : later;
    if (m.size() > limit) {
      too_big = true;
      break;
    }
    want.push_back(m);
  }
  std::vector<std::string> read;
  errors::Status st = webctx::ReadClientBytes(sent.bytes, limits, later, [&](std::string_view m) {
    read.emplace_back(m);
    return true;
  });
  if (st.ok() || read != want) std::abort();
  const bool refused =
      st.error().Message() ==
      "websocket read: The WebSocket message exceeded the locally configured limit";
  if (refused != too_big) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    webctx::WebSocketLimits limits;
    std::size_t count = 0;
    std::size_t total = 0;
    (void)webctx::ReadClientBytes(rest, limits, webctx::kAuthenticatedReadLimit,
                                  [&](std::string_view m) {
                                    // The first message is within the first limit.
                                    if (count++ == 0 && m.size() > limits.first_read_limit) {
                                      std::abort();
                                    }
                                    total += m.size();
                                    return true;
                                  });
    // Messages are never larger than the bytes they came in.
    if (total > rest.size()) std::abort();
    return 0;
  }
  FuzzedDataProvider in(data + 1, size - 1);
  RoundTrip(in);
  return 0;
}
