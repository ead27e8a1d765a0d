/*
 * Checks the coded errors from the outside: the table of codes, the text and code each constructor
 * gives, statuses passing through, matching by sub-code, the JSON body and the captured stack. The
 * constructor tests read results back through `Of`, which also shows that the payload travels
 * inside the ordinary error.
 */
#include "repkg/ierror/ierror.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace repkg::ierror {
namespace {

// The expected texts are spelled out again instead of being taken from the constants, so a changed
// message, status or position in `AllCodes()` fails here. Rows are compared by index and must keep
// the table's order.
TEST(CodesTest, TableIsCompleteWithExactTexts) {
  struct Row {
    const char *code, *message;
    int status;
    const char *sub_code, *sub_message;
  };
  const std::vector<Row> want = {
      {"ISE", "unknown internal server error", 500, "ISE_001", "Arbitrary Failure"},
      {"PE", "failed to persist record", 500, "PE_000", "unknown error"},
      {"PE", "failed to persist record", 500, "PE_001", "failed to create new record"},
      {"PE", "failed to persist record", 500, "PE_002", "failed to save record"},
      {"PE", "failed to persist record", 500, "PE_003", "failed to remove record"},
      {"INE", "input validation error", 400, "IVE_002", "some input values are incorrect"},
      {"INE", "input validation error", 400, "IVE_003", "not a valid payload"},
      {"INE", "input validation error", 400, "QUEUE_CONSUMER_DISABLED",
       "Consumers are disabled for consumer"},
      {"FVE", "some pre requistes not met", 400, "FVE_003", "duplicate details provided"},
      {"FVE", "some pre requistes not met", 400, "FVE_004", "no record found"},
      {"FVE", "some pre requistes not met", 400, "FVE_005", "operation can not be performed"},
      {"NIE", "condition not implemented", 501, "ISE_NIE", "Feature not implemented by server"},
  };
  const auto& all = AllCodes();
  // Stops the test on a different size, because the loop indexes `all` by the length of `want`.
  ASSERT_EQ(all.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].sub_code);
    EXPECT_EQ(all[i].Code, want[i].code);
    EXPECT_EQ(all[i].Message, want[i].message);
    EXPECT_EQ(all[i].HttpStatus, want[i].status);
    EXPECT_EQ(all[i].SubCode, want[i].sub_code);
    EXPECT_EQ(all[i].SubMessage, want[i].sub_message);
  }
}

TEST(ConstructorsTest, DescriptionsCodesAndCauses) {
  const errors::Error boom("boom");
  struct Case {
    const char* name;
    errors::Error made;
    std::string description;
    std::string sub_code;
  };
  const std::vector<Case> cases = {
      {"New", New(boom, "record details voilate unique condition", FVE_003),
       "record details voilate unique condition : boom", "FVE_003"},
      {"Wrap", Wrap(boom), "boom", "ISE_001"},
      {"WrapWithMessage", WrapWithMessage(boom, "failed to delete [WorkflowRun] record"),
       "failed to delete [WorkflowRun] record : boom", "ISE_001"},
      {"WrapWithCode", WrapWithCode(boom, PE_002), "boom", "PE_002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const IError* ie = Of(c.made);
    // Fatal, since the lines below dereference `ie`.
    ASSERT_NE(ie, nullptr);
    // The text is held twice, in the error and in its payload, so both copies are compared.
    EXPECT_EQ(c.made.Message(), c.description);
    EXPECT_EQ(ie->Error(), c.description);
    EXPECT_EQ(ie->GetIEC().SubCode, c.sub_code);
    // The cause stays reachable, as it was.
    EXPECT_EQ(ie->GetError(), boom);
  }
  // Wrapping makes a new error and leaves the cause as it was, so `boom` still has no payload
  // after four uses.
  EXPECT_EQ(Of(boom), nullptr);
}

// Covers all four status overloads with a success, then follows one failure through two layers of
// wrapping.
TEST(ConstructorsTest, SuccessPassesThroughAndFailureIsWrapped) {
  EXPECT_TRUE(Wrap(errors::Ok()).ok());
  EXPECT_TRUE(WrapWithMessage(errors::Ok(), "x").ok());
  EXPECT_TRUE(WrapWithCode(errors::Ok(), PE_001).ok());
  EXPECT_TRUE(New(errors::Ok(), "x", PE_001).ok());
  errors::Status failed = errors::Error("down");
  auto wrapped = WrapWithMessage(failed, "failed to commit [WorkflowRun] transaction");
  ASSERT_FALSE(wrapped.ok());
  EXPECT_EQ(wrapped.error().Message(), "failed to commit [WorkflowRun] transaction : down");
  // Wrapping an IError keeps the inner one as the cause.
  auto outer = Wrap(wrapped);
  // Reads two layers down: the payload of `outer`, its cause, and the payload of that cause, whose
  // ISE_001 was set by `WrapWithMessage`.
  EXPECT_EQ(Of(Of(outer.error())->GetError())->GetIEC().SubCode, "ISE_001");
}

TEST(IsInTest, ComparesSubCodesOnly) {
  auto e = New(errors::Error("gone"), "failed to find [WorkflowRun] record ", FVE_004);
  const IError* ie = Of(e);
  ASSERT_NE(ie, nullptr);
  EXPECT_TRUE(ie->IsIn({FVE_004}));
  EXPECT_TRUE(ie->IsIn({PE_000, FVE_004}));
  // Fails to match although both records share their public code, which is what a comparison of
  // `Code` would get wrong.
  EXPECT_FALSE(ie->IsIn({FVE_003}));  // same public code "FVE"
  EXPECT_FALSE(ie->IsIn({}));
  // Two spaces stand before the colon: one ends the description given above, the other begins the
  // separator " : ".
  EXPECT_EQ(e.Message(), "failed to find [WorkflowRun] record  : gone");
}

// Compares the whole string, so the order of the keys is checked too, and a sixth key such as the
// HTTP status would fail.
TEST(JsonTest, HasExactlyTheFiveKeysAndNoStatus) {
  auto e = New(errors::Error("dup"), "record details voilate unique condition", FVE_003);
  EXPECT_EQ(ToJson(*Of(e)),
            R"({"code":"FVE","message":"some pre requistes not met","sub_code":"FVE_003",)"
            R"("sub_message":"duplicate details provided",)"
            R"("description":"record details voilate unique condition : dup"})");
}

// Builds a stack of known shape: `Deep(n)` leaves n + 1 frames of its own, and only the innermost
// one calls `Wrap`. Inlining or a tail call would remove frames the stack test counts on.
[[gnu::noinline]] errors::Error Deep(int depth) {
  if (depth == 0) return Wrap(errors::Error("deep"));
  auto e = Deep(depth - 1);
  asm volatile("");  // keeps the recursion from becoming a loop
  return e;
}

TEST(StackTest, KeepsAtMostEightCallerAddresses) {
  // Depth 20 gives 21 frames of `Deep`, well over the eight kept, so the limit is reached before
  // any frame of the test itself.
  auto e = Deep(20);
  ASSERT_NE(Of(e)->GetStack(), nullptr);
  const std::vector<void*>& stack = *Of(e)->GetStack();
  ASSERT_EQ(stack.size(), 8u);
  // The first address lies in the function that asked for the error (where
  // it called Wrap), the others where Deep called itself: one address seven
  // times. A frame of Wrap's own would make the first two differ from that.
  auto lo = reinterpret_cast<uintptr_t>(&Deep);
  // Checking these two against the range of `Deep` is enough, because the last loop requires the
  // other six to equal `stack[1]`.
  for (int i : {0, 1}) {
    auto at = reinterpret_cast<uintptr_t>(stack[i]);
    EXPECT_GT(at, lo) << i;
    EXPECT_LT(at, lo + 4096) << i;  // Deep's code, instrumented or not
  }
  // They differ because they are two call sites in one function: the call of `Wrap` at depth 0 and
  // the recursive call.
  EXPECT_NE(stack[0], stack[1]);
  for (size_t i = 2; i < stack.size(); ++i) EXPECT_EQ(stack[i], stack[1]) << i;
}

}  // namespace
}  // namespace repkg::ierror
