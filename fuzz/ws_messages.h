// Messages that a fuzz target's input describes, and the frames a conforming
// peer sends them in: each in one to four fragments, pings between the
// fragments at the input's choice, then a close frame or simply the end.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/ws_frame.h"

namespace fuzzing {

struct WsMessages {
  std::vector<std::string> messages;
  std::string bytes;  ///< the frames that carry them
};

/// Up to 64 messages of at most `max_message` bytes each, read from `in`;
/// masked with `mask` as a client sends them, unmasked as a server does
/// when `mask` is null.
inline WsMessages MessagesFrom(FuzzedDataProvider& in, std::size_t max_message,
                               const uint8_t* mask) {
  WsMessages out;
  while (in.remaining_bytes() > 0 && out.messages.size() < 64) {
    std::string message = in.ConsumeRandomLengthString(max_message);
    const int pieces = in.ConsumeIntegralInRange(1, 4);
    const bool pings = in.ConsumeBool();
    std::size_t at = 0;
    for (int i = 0; i < pieces; ++i) {
      const bool last = i + 1 == pieces;
      const std::size_t n = last ? message.size() - at
                                 : in.ConsumeIntegralInRange<std::size_t>(0, message.size() - at);
      // Binary: a text frame's payload must be UTF-8, which these need not be.
      out.bytes += testfixtures::WsFrame(last, i == 0 ? 0x2 : 0x0,
                                         std::string_view(message).substr(at, n), mask);
      at += n;
      if (pings && !last) out.bytes += testfixtures::WsFrame(true, 0x9, "ping", mask);
    }
    out.messages.push_back(std::move(message));
  }
  if (out.messages.size() % 2 == 1) {
    out.bytes += testfixtures::WsFrame(true, 0x8, std::string("\x03\xe8", 2) + "bye", mask);
  }
  return out;
}

}  // namespace fuzzing
