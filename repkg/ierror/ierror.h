// Coded errors of the server components.
//
// Every failure of the data-access object, the message queue and the
// workflow components is an `IError`: the wrapped cause, a public code a
// client may see (`PE`: code, message, HTTP status), an internal sub-code
// (`IE`), a description (the text `Error()` gives) and up to 8 return
// addresses of the frames that made it. It travels inside an ordinary
// `errors::Error` as its payload, so server operations return the usual
// `errors::Status` / `errors::Result<T>`; `Of(err)` finds the `IError` again.
//
//   if (!st.ok()) return ierror::WrapWithMessage(st.error(), "failed to save");
//   if (const auto* ie = ierror::Of(result.error()); ie && ie->IsIn({ierror::FVE_004})) ...
//   std::string body = ierror::ToJson(*ierror::Of(err));   // the API's error body
//
// The code records are fixed data (see `AllCodes()`); messages are sent
// exactly as written, "requistes" included. Errors never change once made
// and may be read from any thread.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "pkg/errors/error.h"

namespace repkg::ierror {

/// A public code: what a client may see, and the HTTP status to answer with.
struct PE {
  std::string Code;     ///< "code": "ISE", "PE", "INE", "FVE", "NIE"
  std::string Message;  ///< "message"
  int HttpStatus = 0;   ///< never serialised
};

/// An internal code: the public part and a sub-code unique per record.
struct IE : PE {
  std::string SubCode;     ///< "sub_code", e.g. "FVE_004"
  std::string SubMessage;  ///< "sub_message"
};

// Public codes.
extern const PE ISE;
extern const PE PERSIST;  ///< the public code "PE"
extern const PE INE;
extern const PE FVE;
extern const PE NIE;

// Internal codes, named after their sub-codes.
extern const IE ISE_001;
extern const IE PE_000;
extern const IE PE_001;
extern const IE PE_002;
extern const IE PE_003;
extern const IE IVE_002;
extern const IE IVE_003;
extern const IE QUEUE_CONSUMER_DISABLED;
extern const IE FVE_003;
extern const IE FVE_004;
extern const IE FVE_005;
extern const IE ISE_NIE;

/// Every internal code, in table order.
const std::vector<IE>& AllCodes();

/// The coded error. Made only by the constructors below; immutable.
class IError : public errors::Payload {
 public:
  IError(errors::Error cause, IE code, std::string description, std::vector<void*> stack)
      : cause_(std::move(cause)),
        code_(std::move(code)),
        description_(std::move(description)),
        stack_(std::make_shared<const std::vector<void*>>(std::move(stack))) {}

  /// The description.
  const std::string& Error() const { return description_; }
  /// The wrapped cause.
  const errors::Error& GetError() const { return cause_; }
  /// A copy of the code (public and internal).
  IE GetIEC() const { return code_; }
  /// The return addresses captured when the error was made (at most 8, the
  /// first in the function that asked for the error).
  const std::shared_ptr<const std::vector<void*>>& GetStack() const { return stack_; }
  /// True when one of `codes` has this error's sub-code (only the sub-code is
  /// compared); false for an empty list.
  bool IsIn(std::initializer_list<IE> codes) const;

 private:
  errors::Error cause_;
  IE code_;
  std::string description_;
  std::shared_ptr<const std::vector<void*>> stack_;
};

/// The `IError` an error carries, or nullptr for a plain error.
const IError* Of(const errors::Error& err);

/// Description "<description> : <cause>", the given code.
errors::Error New(const errors::Error& cause, const std::string& description, const IE& code);
/// Code "ISE_001", description the cause's text.
errors::Error Wrap(const errors::Error& cause);
/// Code "ISE_001", description "<message> : <cause>".
errors::Error WrapWithMessage(const errors::Error& cause, const std::string& message);
/// The given code, description the cause's text.
errors::Error WrapWithCode(const errors::Error& cause, const IE& code);

// The same on a status: success passes through unchanged.
errors::Status New(const errors::Status& cause, const std::string& description, const IE& code);
errors::Status Wrap(const errors::Status& cause);
errors::Status WrapWithMessage(const errors::Status& cause, const std::string& message);
errors::Status WrapWithCode(const errors::Status& cause, const IE& code);

/// The JSON form: exactly "code", "message", "sub_code", "sub_message" and
/// "description", in that order (the API's common error body). The HTTP
/// status, the cause and the stack never leave the server.
std::string ToJson(const IError& e);

}  // namespace repkg::ierror
