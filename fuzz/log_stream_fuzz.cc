// Fuzzes the decoding of the log streams' messages, which a hostile platform
// chooses: decoding and logging a frame must never crash, hang or leak, and
// what a frame decodes to, written again as JSON, decodes to the same
// messages and log entry.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/logger/logger.h"
#include "pkg/wsclient/frames.h"
#include "pkg/wsclient/go_text.h"
#include "pkg/wsclient/stream.h"

namespace {

class Discard : public logger::LogSink {
 public:
  void Write(logger::Level, std::string_view) override {}
};

void CheckMessages(std::string_view frame) {
  auto messages = wsclient::DecodeMessages(frame);
  if (!messages.ok()) return;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& m : *messages) {
    (void)wsclient::GoText(m.Values);
    list.push_back({{"ID", m.ID}, {"Values", m.Values}});
  }
  auto back = wsclient::DecodeMessages(list.dump());
  if (!back.ok() || back->size() != messages->size()) std::abort();
  for (std::size_t i = 0; i < back->size(); ++i) {
    if ((*back)[i].ID != (*messages)[i].ID || (*back)[i].Values != (*messages)[i].Values) {
      std::abort();
    }
  }
}

void CheckLogEntry(std::string_view frame) {
  auto entry = wsclient::DecodeLogEntry(frame);
  if (!entry.ok()) return;
  nlohmann::json written = {{"content", entry->Content}, {"podName", entry->PodName}};
  auto back = wsclient::DecodeLogEntry(written.dump());
  if (!back.ok() || back->Content != entry->Content || back->PodName != entry->PodName) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logger::SetLogger(std::make_unique<logger::Logger>(std::make_unique<Discard>()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view frame(reinterpret_cast<const char*>(data), size);
  CheckMessages(frame);
  CheckLogEntry(frame);
  (void)wsclient::LogMessagesFrame(frame);
  (void)wsclient::LogWorkflowFrame(frame);
  return 0;
}
