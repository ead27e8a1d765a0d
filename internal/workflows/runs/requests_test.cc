/*
 * Pins down the JSON forms of tasks and runs: which members the reader fills, what it refuses, and
 * the exact key order the writer gives. The reader's cases go from a complete task through null
 * members to bad input, and the writer's case compares the whole list of keys.
 */
#include "internal/workflows/runs/requests.h"

#include <gtest/gtest.h>

namespace internal::workflows::runs {
namespace {

TEST(WorkflowRunCreateRequest, ReadsTheApisForm) {
  auto r = WorkflowRunCreateRequestFromJson(R"({"short_desc":"s","workflow_type":"CostETL",
    "input":{"a":1},"user_id":3,"organization_id":"o","environment_id":4,"initiator_type":"infra",
    "initiator_id":"i","created_at":"2026-01-02T03:04:05Z","cron_schedule":"@daily",
    "parent_id":"p"})");
  // Asserted rather than expected, since the lines below dereference the result.
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // One comparison covers seven strings; as their values differ, swapped members would show up
  // too.
  EXPECT_EQ(r->ShortDesc + r->Type + r->OrganizationID + r->InitiatorType + r->InitiatorID +
                r->CronSchedule + r->ParentID,
            "sCostETLoinfrai@dailyp");
  EXPECT_EQ(r->Input, (nlohmann::json{{"a", 1}}));
  EXPECT_EQ(r->UserID, 3u);
  EXPECT_EQ(r->EnvironmentID, 4u);
  ASSERT_TRUE(r->CreatedAt.has_value());
  EXPECT_EQ(timeutil::FormatRFC3339Nano(*r->CreatedAt).substr(0, 4), "2026");

  // Null members are absent ones; a time's fraction keeps its first nine digits.
  auto nulls = WorkflowRunCreateRequestFromJson(R"({"short_desc":null,"input":null,"user_id":null,
    "created_at":"2026-01-02T03:04:05.1234567891Z"})");
  ASSERT_TRUE(nulls.ok()) << nulls.error().Message();
  EXPECT_EQ(nulls->ShortDesc, "");
  EXPECT_EQ(nulls->Input, nlohmann::json::object());
  EXPECT_EQ(nulls->UserID, 0u);
  ASSERT_TRUE(nulls->CreatedAt.has_value());
  // Ten digits go in, .1234567891, and the tenth is dropped, which leaves 123456789 nanoseconds.
  EXPECT_EQ(timeutil::InUtc(*nulls->CreatedAt).nanos, 123456789);

  // Bad syntax, roots that are no object, members of the wrong kind and an unreadable time. A null
  // root is refused although a null member is accepted.
  for (const char* bad : {"", "not json", "[]", "null", R"({"user_id":"3"})", R"({"user_id":-1})",
                          R"({"user_id":3.5})", R"({"input":[1]})", R"({"short_desc":5})",
                          R"({"created_at":"yesterday"})"}) {
    EXPECT_FALSE(WorkflowRunCreateRequestFromJson(bad).ok()) << bad;
  }
}

TEST(WorkflowRunDetails, JsonKeysInOrderWithoutTheInput) {
  WorkflowRunDetails d;
  d.Id = "a1";
  d.Status = "Running";
  // Set so that an "input" key, if it were written, would break the comparison below.
  d.Input = {{"secret", "x"}};
  d.Output = {{"WORKFLOW_EXIT", {{"ok", true}}}};
  auto j = ToJson(d);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "created_at", "updated_at", "name", "short_desc",
                                            "workflow_type", "status", "user_id", "environment_id",
                                            "initiator_type", "initiator_id", "error", "parent_id",
                                            "output"}));
  EXPECT_EQ(j["output"]["WORKFLOW_EXIT"]["ok"], true);
}

}  // namespace
}  // namespace internal::workflows::runs
