// The HTTP framework's per-request context, as the server components use it.
//
// A `Context` holds the request (method, target, headers, body), a
// key-value store the server's steps share (the authentication step puts
// the caller's claims there), and the request's cancellation state. The
// context of a live request (`ServerContext`, server.h) can also answer the
// request or take its connection over for a WebSocket (websocket.h);
// `Copy()` gives a detached copy that can do neither and may outlive the
// request and move to another thread. `BasicContext` is the detached kind,
// also handy in tests.
#pragma once

#include <any>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/timeutil/timestamp.h"

namespace webctx {

struct Request {
  std::string method;  ///< "GET"
  std::string target;  ///< "/workflow/1?x=y"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// The first value of a header (names compared without regard to case),
  /// "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

class Context {
 public:
  virtual ~Context() = default;

  virtual const Request& request() const = 0;
  /// The value stored under `key`; empty when absent.
  virtual std::any Get(const std::string& key) const = 0;
  virtual void Set(const std::string& key, std::any value) = 0;
  /// A detached copy: the same request and copies of the stored values, no
  /// response writer and no connection; cancelling one does not cancel the
  /// other.
  virtual std::shared_ptr<Context> Copy() const = 0;
  /// Whether this context can still answer its request.
  virtual bool HasWriter() const = 0;

  virtual std::optional<timeutil::Time> Deadline() const = 0;
  virtual bool Done() const = 0;
  /// An error once the context was cancelled.
  virtual errors::Status Err() const = 0;
  virtual void Cancel() = 0;
};

/// A context without a connection.
class BasicContext : public Context {
 public:
  explicit BasicContext(Request request = {}) : request_(std::move(request)) {}

  const Request& request() const override { return request_; }
  std::any Get(const std::string& key) const override;
  void Set(const std::string& key, std::any value) override;
  std::shared_ptr<Context> Copy() const override;
  bool HasWriter() const override { return false; }
  std::optional<timeutil::Time> Deadline() const override { return deadline_; }
  bool Done() const override { return cancelled_.load(); }
  errors::Status Err() const override;
  void Cancel() override { cancelled_ = true; }
  void SetDeadline(timeutil::Time t) { deadline_ = t; }

 protected:
  /// The request, for the server to fill in its body once read.
  Request& mutable_request() { return request_; }
  std::map<std::string, std::any> Values() const;
  void SetValues(std::map<std::string, std::any> values);

 private:
  Request request_;
  mutable std::mutex mu_;
  std::map<std::string, std::any> values_;
  std::optional<timeutil::Time> deadline_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace webctx
