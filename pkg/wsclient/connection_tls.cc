/*
 * Opens a connection over the SecureWs stream, handing the URL and stop test to OpenAs.
 */
#include "pkg/wsclient/beast_connection.h"

namespace wsclient::beast_connection {

errors::Result<std::unique_ptr<Connection>> OpenSecure(Url url, const std::function<bool()>& stop) {
  return OpenAs<SecureWs>(std::move(url), stop);
}

}  // namespace wsclient::beast_connection
