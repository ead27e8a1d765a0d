// An environment variable set (or removed) for one scope and restored when the
// scope ends.
//
//   ScopedEnv trust("SSL_CERT_FILE", FakeServer::CaFile());
//   ScopedEnv no_proxy("NO_PROXY", std::nullopt);
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testfixtures {

class ScopedEnv {
 public:
  /// Sets `name` to `value`, or removes it when `value` is nothing.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  /// Puts back the value the variable had, or removes it when it had none.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace testfixtures
