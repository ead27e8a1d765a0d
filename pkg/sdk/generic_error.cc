#include "pkg/sdk/generic_error.h"

namespace sdk {

errors::Error GenericOpenAPIError::Make(std::string body, std::string error, std::any model) {
  std::string text = error;
  return errors::Error(std::move(text), std::make_shared<GenericOpenAPIError>(
                                            std::move(body), std::move(error), std::move(model)));
}

std::string formatErrorMessage(std::string_view status, const std::any& model) {
  // Models are records, texts or generic maps, none of which carries a
  // Title or Detail member, so the detail text stays empty.
  (void)model;
  std::string out = std::string(status) + " ";
  size_t b = out.find_first_not_of(" \t\r\n\v\f");
  size_t e = out.find_last_not_of(" \t\r\n\v\f");
  return b == std::string::npos ? "" : out.substr(b, e - b + 1);
}

errors::Error reportError(std::string message) { return errors::Error(std::move(message)); }

std::string RequiredParameterMessage(std::string_view name) {
  return std::string(name) + " is required and must be specified";
}

}  // namespace sdk
