/*
 * Opens a plain or TLS client connection from a URL, and tells dials and sends that a caller's
 * `stop` ended from other failures by the error's payload type.
 */
#include "pkg/wsclient/connection.h"

#include "pkg/wsclient/beast_connection.h"

namespace wsclient {
using beast_connection::DialStopped;
using beast_connection::SendStopped;

// A dial that runs into the handshake timeout carries no such payload, so it answers false.
bool IsDialStopped(const errors::Error& e) { return e.As<DialStopped>() != nullptr; }

bool IsSendStopped(const errors::Error& e) { return e.As<SendStopped>() != nullptr; }

errors::Result<std::unique_ptr<Connection>> Dial(const std::string& url,
                                                 const std::function<bool()>& stop) {
  auto parsed = ParseUrl(url);
  if (!parsed) return parsed.error();
  // A std::exception thrown by `stop` while the dial polls it becomes an error here too.
  try {
    if (parsed->secure) return beast_connection::OpenSecure(std::move(*parsed), stop);
    return beast_connection::OpenAs<beast_connection::PlainWs>(std::move(*parsed), stop);
  } catch (const std::exception& e) {  // Asio reports a few set-up failures by throwing
    return errors::Error(std::string("websocket: ") + e.what());
  }
}

}  // namespace wsclient
