// The server's log interfaces and the narrow request context they take.
//
// The server's wiring sets the process-wide loggers before the first
// request (`SetServerLogger`, `SetHelmLogger`); until then, and in programs
// that set none, both write to the console logger. `IContext` is what the
// server's reusable packages (loggers, message queue, authentication
// service) see of a request; every request context is one.
//
//   auto log = repkg::logging::ServerLogger()->With(ctx);
//   log->Errorf(fmt::format("Dao Error : {}", err.Message()));
//
// Messages arrive formatted: the "f" of the method names is the server's
// naming, not a format argument.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "pkg/errors/error.h"
#include "pkg/timeutil/timestamp.h"

namespace repkg::logging {

/// A request as the reusable packages see it.
class IContext {
 public:
  virtual ~IContext() = default;
  /// When the request's work must end, if it has a deadline.
  virtual std::optional<timeutil::Time> Deadline() const = 0;
  /// Whether the request was cancelled.
  virtual bool Done() const = 0;
  /// Why it was cancelled (an error once `Done`).
  virtual errors::Status Err() const = 0;
  /// "UserId", "OrgId" and "RequestId" of the request, for log lines.
  virtual std::map<std::string, std::string> GetRequestContext() const = 0;
  /// The request's value under `key`; empty when absent.
  virtual std::any Value(const std::string& key) const = 0;
};

/// The server's levelled logger.
class ILogger {
 public:
  virtual ~ILogger() = default;
  /// Skips `n` more caller frames when the logger notes where a line came from.
  virtual void AddPathSkip(int n) = 0;
  virtual void Debugf(const std::string& message) = 0;
  virtual void Errorf(const std::string& message) = 0;
  /// A logger adding `key`=`value` to its lines.
  virtual std::shared_ptr<ILogger> Field(const std::string& key, const std::string& value) = 0;
  virtual void Infof(const std::string& message) = 0;
  virtual void Warnf(const std::string& message) = 0;
  /// A logger for one request (its ids go with every line). Never null.
  virtual std::shared_ptr<ILogger> With(const IContext& ctx) = 0;
};

/// The log of helm's operations.
class IHelmLogger {
 public:
  virtual ~IHelmLogger() = default;
  virtual void Log(const std::string& message) = 0;
  /// A helm logger for one request. Never null.
  virtual std::shared_ptr<IHelmLogger> With(const IContext& ctx) = 0;
};

/// The process-wide server logger (the console one until set).
std::shared_ptr<ILogger> ServerLogger();
void SetServerLogger(std::shared_ptr<ILogger> logger);
/// The process-wide helm logger (the console one until set).
std::shared_ptr<IHelmLogger> HelmLogger();
void SetHelmLogger(std::shared_ptr<IHelmLogger> logger);

/// Loggers writing to the console logger (pkg/logger), request ids and
/// fields appended as " key=value".
std::shared_ptr<ILogger> NewConsoleLogger();
std::shared_ptr<IHelmLogger> NewConsoleHelmLogger();

}  // namespace repkg::logging
