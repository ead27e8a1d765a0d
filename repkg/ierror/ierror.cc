/*
 * Turns a cause into a coded error. Each public constructor records its callers with `Callers`,
 * settles the description and passes both to `Make`, which stores an `IError` as the payload of a
 * new `errors::Error`. The `Status` overloads do the same for a failure and hand a success
 * straight back. `Callers` has to be called directly by those constructors, because it locates
 * their frame through its own return address. The code records are namespace-scope constants, so
 * they are built at start-up in the order they stand here.
 */
#include "repkg/ierror/ierror.h"

#include <execinfo.h>

#include <nlohmann/json.hpp>

namespace repkg::ierror {
namespace {

// The cast assigns only the `PE` base of the new record, so every internal code owns a copy of its
// public part: `Code(INE, "IVE_003", ...)` yields `Code` "INE" and `HttpStatus` 400.
IE Code(const PE& pe, std::string sub_code, std::string sub_message) {
  IE ie;
  static_cast<PE&>(ie) = pe;
  ie.SubCode = std::move(sub_code);
  ie.SubMessage = std::move(sub_message);
  return ie;
}

constexpr int kMaxFrames = 8;

// The return addresses above the constructor that called this: the frames up
// to this function's own return address (in that constructor) are left out.
// Found by address, not counted: a runtime that wraps backtrace() (the
// sanitizers') adds a frame of its own. Never inlined, so the frames are there.
[[gnu::noinline]] std::vector<void*> Callers() {
  // Twelve slots in all. The plain layout drops two frames and one extra wrapper makes it three,
  // so a deep stack still leaves at least the eight to keep.
  constexpr int kLeftOut = 4;  // backtrace's wrapper, this function, the constructor
  void* frames[kMaxFrames + kLeftOut];
  int n = backtrace(frames, kMaxFrames + kLeftOut);
  void* in_constructor = __builtin_extract_return_addr(__builtin_return_address(0));
  int first = 0;
  while (first < n && frames[first] != in_constructor) ++first;
  // Here frame 0 lies in this function and frame 1 in the constructor, so copying starts at frame
  // 2. With `n` 0 the loop below does not run and the result is empty.
  if (first == n) first = 1;  // not seen: the plain layout, two frames
  std::vector<void*> out;
  // The size check matters as well as `n`: 12 frames less the 2 dropped would leave 10.
  for (int i = first + 1; i < n && out.size() < static_cast<size_t>(kMaxFrames); ++i) {
    out.push_back(frames[i]);
  }
  return out;
}

// The payload must be made first, while `description` still holds its text; the return line then
// moves it away. This way `Message()` of the error and `Error()` of its payload give the same
// text.
errors::Error Make(const errors::Error& cause, const IE& code, std::string description,
                   std::vector<void*> stack) {
  auto payload = std::make_shared<const IError>(cause, code, description, std::move(stack));
  return errors::Error(std::move(description), std::move(payload));
}

// Nothing is trimmed, and wrapping again nests the text: "b" around "a : boom" gives "b : a :
// boom".
std::string Joined(const std::string& text, const errors::Error& cause) {
  return text + " : " + cause.Message();
}

}  // namespace

const PE ISE{"ISE", "unknown internal server error", 500};
const PE PERSIST{"PE", "failed to persist record", 500};
const PE INE{"INE", "input validation error", 400};
const PE FVE{"FVE", "some pre requistes not met", 400};
const PE NIE{"NIE", "condition not implemented", 501};

// `Code` copies the public records, so they must stay defined above these lines; in the other
// order it would copy strings not yet constructed.
const IE ISE_001 = Code(ISE, "ISE_001", "Arbitrary Failure");
const IE PE_000 = Code(PERSIST, "PE_000", "unknown error");
const IE PE_001 = Code(PERSIST, "PE_001", "failed to create new record");
const IE PE_002 = Code(PERSIST, "PE_002", "failed to save record");
const IE PE_003 = Code(PERSIST, "PE_003", "failed to remove record");
const IE IVE_002 = Code(INE, "IVE_002", "some input values are incorrect");
const IE IVE_003 = Code(INE, "IVE_003", "not a valid payload");
const IE QUEUE_CONSUMER_DISABLED =
    Code(INE, "QUEUE_CONSUMER_DISABLED", "Consumers are disabled for consumer");
const IE FVE_003 = Code(FVE, "FVE_003", "duplicate details provided");
const IE FVE_004 = Code(FVE, "FVE_004", "no record found");
const IE FVE_005 = Code(FVE, "FVE_005", "operation can not be performed");
const IE ISE_NIE = Code(NIE, "ISE_NIE", "Feature not implemented by server");

// The list holds copies made on the first call. A code added above appears here only when it is
// also entered by hand, and the table test compares both its place and its texts.
const std::vector<IE>& AllCodes() {
  static const std::vector<IE> all = {ISE_001, PE_000,  PE_001,  PE_002,
                                      PE_003,  IVE_002, IVE_003, QUEUE_CONSUMER_DISABLED,
                                      FVE_003, FVE_004, FVE_005, ISE_NIE};
  return all;
}

bool IError::IsIn(std::initializer_list<IE> codes) const {
  for (const IE& c : codes) {
    // Public codes cannot tell records apart: IVE_002 and IVE_003 both have "INE".
    if (c.SubCode == code_.SubCode) return true;
  }
  return false;
}

const IError* Of(const errors::Error& err) { return err.As<IError>(); }

// `Callers` is called here and not in `Make`, and this function is never inlined, so the one
// constructor frame left out is this one and the first address kept lies in its caller.
[[gnu::noinline]] errors::Error New(const errors::Error& cause, const std::string& description,
                                    const IE& code) {
  auto stack = Callers();
  return Make(cause, code, Joined(description, cause), std::move(stack));
}

// The new ISE_001 hides the cause's code: after wrapping an FVE_004 error, `IsIn({FVE_004})` on
// the result is false, and the old code is found only through `GetError()`.
[[gnu::noinline]] errors::Error Wrap(const errors::Error& cause) {
  auto stack = Callers();
  return Make(cause, ISE_001, cause.Message(), std::move(stack));
}

[[gnu::noinline]] errors::Error WrapWithMessage(const errors::Error& cause,
                                                const std::string& message) {
  auto stack = Callers();
  return Make(cause, ISE_001, Joined(message, cause), std::move(stack));
}

[[gnu::noinline]] errors::Error WrapWithCode(const errors::Error& cause, const IE& code) {
  auto stack = Callers();
  return Make(cause, code, cause.Message(), std::move(stack));
}

[[gnu::noinline]] errors::Status New(const errors::Status& cause, const std::string& description,
                                     const IE& code) {
  // A success has no error to read, so it must leave before `cause.error()`. The failure path does
  // not forward to the overload for errors, since the first address kept would then lie in this
  // function and not in its caller.
  if (cause.ok()) return cause;
  auto stack = Callers();
  return Make(cause.error(), code, Joined(description, cause.error()), std::move(stack));
}

[[gnu::noinline]] errors::Status Wrap(const errors::Status& cause) {
  if (cause.ok()) return cause;
  auto stack = Callers();
  return Make(cause.error(), ISE_001, cause.error().Message(), std::move(stack));
}

[[gnu::noinline]] errors::Status WrapWithMessage(const errors::Status& cause,
                                                 const std::string& message) {
  if (cause.ok()) return cause;
  auto stack = Callers();
  return Make(cause.error(), ISE_001, Joined(message, cause.error()), std::move(stack));
}

[[gnu::noinline]] errors::Status WrapWithCode(const errors::Status& cause, const IE& code) {
  if (cause.ok()) return cause;
  auto stack = Callers();
  return Make(cause.error(), code, cause.error().Message(), std::move(stack));
}

std::string ToJson(const IError& e) {
  IE code = e.GetIEC();
  // `ordered_json` keeps keys in the order they are inserted, whereas plain `nlohmann::json` sorts
  // them; the order of the assignments below is therefore the order in the body.
  nlohmann::ordered_json j;
  j["code"] = code.Code;
  j["message"] = code.Message;
  j["sub_code"] = code.SubCode;
  j["sub_message"] = code.SubMessage;
  j["description"] = e.Error();
  return j.dump();
}

}  // namespace repkg::ierror
