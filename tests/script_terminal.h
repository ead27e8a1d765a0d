// A terminal for tests: plays a fixed string of input bytes and records
// what is drawn.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "pkg/prompt/terminal.h"

namespace testfixtures {

// Plays a fixed string of input bytes and records what is drawn.
class ScriptTerminal : public prompt::Terminal {
 public:
  explicit ScriptTerminal(std::string input) : input_(std::move(input)) {}
  /// Also appends what is drawn to `*drawn`, which outlives the terminal
  /// (a command frees the terminal it made when it is done).
  ScriptTerminal(std::string input, std::string* drawn)
      : input_(std::move(input)), drawn_(drawn) {}

  errors::Status EnterRaw() override {
    raw_ = true;
    return errors::Ok();
  }
  void Restore() override { raw_ = false; }
  errors::Result<char> ReadByte() override {
    if (pos_ >= input_.size()) return errors::Error("end of input");
    return input_[pos_++];
  }
  void Write(std::string_view text) override {
    output_ += text;
    if (drawn_) drawn_->append(text);
  }

  bool raw() const { return raw_; }
  const std::string& output() const { return output_; }
  // The last block drawn before the prompt finished: what the user saw.
  std::string LastFrame() const {
    std::size_t end = output_.rfind("\r\x1b[J");
    std::size_t start = output_.rfind("\r\x1b[J", end - 1);
    return output_.substr(start, end - start);
  }

 private:
  std::string input_;
  std::size_t pos_ = 0;
  std::string output_;
  std::string* drawn_ = nullptr;
  bool raw_ = false;
};

}  // namespace testfixtures
