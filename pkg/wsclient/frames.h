// The frames the platform's log streams send.
//
// A plain stream sends JSON lists of messages, each with an id and a map of
// values; a workflow log stream sends one log entry per frame. Keys match
// without regard to case and unknown keys are ignored, so a frame decodes
// the same whichever spelling the server uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"

namespace wsclient {

/// One message of a plain stream frame.
struct XMessage {
  std::string ID;         // "ID"
  nlohmann::json Values;  // "Values": an object, or null when absent
};

/// One line of a workflow's log.
struct LogEntry {
  std::string Content;  // "content"
  std::string PodName;  // "podName"
};

/// Decodes a plain stream frame: a JSON list of messages (null is empty).
errors::Result<std::vector<XMessage>> DecodeMessages(std::string_view frame);

/// Decodes a workflow log stream frame: one log entry (null is empty).
errors::Result<LogEntry> DecodeLogEntry(std::string_view frame);

}  // namespace wsclient
