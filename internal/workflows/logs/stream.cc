/*
 * Serves one client's log stream from upgrade to close. `ServeLogStream` upgrades the request, has
 * `AuthenticateLogStream` turn the first usable token into a request context, resolves the run
 * through the caller's lookup and passes its name and UID to `WorkflowLogs`. That function tries
 * the archive table by UID first and falls back to the live cluster by name, checking the owning
 * organisation on either path before any log line is sent. The order matters: the lookup and the
 * ownership checks depend on the claims stored during authentication.
 */
#include "internal/workflows/logs/stream.h"

#include <algorithm>
#include <map>
#include <vector>

#include "internal/workflows/inputs/builder.h"
#include "internal/workflows/logs/archive.h"
#include "pkg/aws/client.h"
#include "pkg/config/envconf.h"
#include "pkg/logger/logger.h"
#include "pkg/models/aws_resources.h"
#include "pkg/models/lookups.h"
#include "pkg/models/rows.h"
#include "pkg/strutil/line_splitter.h"
#include "pkg/strutil/quote.h"
#include "repkg/ierror/ierror.h"
#include "routers/middleware/jwt.h"

namespace internal::workflows::logs {
namespace {

constexpr char kFetchFailed[] = "internal error, failed to fetch log information.";
constexpr char kNotThisOrg[] = "workflow does not belong to current organization. org = ";

// Does nothing on a null `conn` and drops the write's result. The archive loop calls `WriteText`
// itself because it has to know when a write fails.
void Send(webctx::WebSocket* conn, const std::string& content, const std::string& pod = "") {
  if (conn) (void)conn->WriteText(LogFrame(content, pod));
}

void Close(webctx::WebSocket* conn, int code, const std::string& reason) {
  if (conn) (void)conn->Close(code, reason);
}

// A notice frame and the end of the stream.
void SendAndEnd(webctx::WebSocket* conn, const std::string& content) {
  Send(conn, content);
  Close(conn, kNormalClosure, kEndReason);
}

// One archived file: its object key in the log bucket, and the node ID that goes out as the pod
// name of each of its frames.
struct LogInfo {
  std::string path;
  std::string node;
};

// The archived "main-logs" files of the nodes in the order their steps
// started, then the closing frame.
void SendArchivedLogs(core::ITessaryContext& ctx, const ArgoArchivedWorkflowMetaStatus& status,
                      webctx::WebSocket* conn) {
  std::map<std::string, LogInfo> files;
  std::vector<std::string> keys;
  for (const auto& [id, node] : status.Nodes) {
    for (const auto& artifact : node.Artifacts()) {
      if (artifact.Name != "main-logs" || artifact.S3Key.empty()) continue;
      // The start time is the sort key. When it is already taken, the finish time is used instead:
      // if A and B both start at 10:00:00 and B finishes at 10:00:07, B is filed under 10:00:07
      // and is sent after a node that started at 10:00:03.
      std::string key = files.contains(node.StartedAt) ? node.FinishedAt : node.StartedAt;
      files[key] = {artifact.S3Key, node.ID};
      keys.push_back(key);
    }
  }
  // The keys are compared as text, which matches time order as long as the timestamps share one
  // fixed-width format.
  std::sort(keys.begin(), keys.end());

  const auto& conf = config::GetEnvConf();
  // This integration exists only in memory, filled from the environment configuration, to obtain a
  // session for the region of the log bucket.
  models::AWSIntegration platform;
  platform.AWSAccessKeyID = rowstore::Bytes{conf.Velkoran.AwsID};
  platform.AWSSecretAccessKey = rowstore::Bytes{conf.Velkoran.AwsSecret};
  platform.Status = "disconnected";
  auto fw = core::RetrieveWrappedFrameworkContext(ctx);
  auto session = platform.GetSession(*fw, conf.ArgoWorkflows.S3LogBucketRegion);
  if (!session) {
    std::string msg = "Could not get session. Err: " + session.error().Message();
    logger::Log().Error("{}", msg);
    Send(conn, msg);
    Close(conn, kInternalError, "could not read the archived logs");
    return;
  }
  aws::Client s3("s3", *session);
  for (const auto& key : keys) {
    const LogInfo& file = files[key];
    // The object is streamed: one piece of a line is held at a time,
    // whatever the object's size.
    bool gone = false;
    strutil::LineSplitter lines(
        [&](std::string&& line) {
          // `gone` records that the client is missing or a write failed. The false result travels
          // back through the splitter to the download, and the flag later tells this case apart
          // from an S3 failure.
          gone = !conn || !conn->WriteText(LogFrame(line, file.node));
          return !gone;
        },
        kMaxLogPiece);
    auto object =
        s3.Call("GetObject", {{"Bucket", conf.ArgoWorkflows.S3LogBucketName}, {"Key", file.path}},
                [&](std::string_view bytes) { return lines.Feed(bytes); });
    // A client that is gone gets nothing more, so nothing more is read.
    if (gone) return;
    // An unreadable object costs only its own step: the failure is logged and the next file
    // follows. `Finish` is skipped for it.
    if (!object) {
      logger::Log().Error("Could not find object in S3. Err: {}", object.error().Message());
      continue;
    }
    // `Finish` can still hand a last piece to the callback, so `gone` is tested once more
    // afterwards.
    lines.Finish();
    if (gone) return;
  }
  Close(conn, kNormalClosure, kEndReason);
}

}  // namespace

// Refusals return Ok because the client has already been told in a notice frame; an unreadable
// organisation and failures of the cluster path come back as errors.
errors::Status WorkflowLogs(core::ITessaryContext& ctx, const std::string& org_ns,
                            const std::string& name, const std::string& uid,
                            webctx::WebSocket* conn) {
  if (uid.empty() && name.empty()) {
    SendAndEnd(conn, kFetchFailed);
    return errors::Ok();
  }
  auto org = ctx.GetOrg();
  if (!org) {
    // No organisation to serve: nothing is read for a caller without one.
    SendAndEnd(conn, kFetchFailed);
    return errors::Error("the caller's organization could not be read");
  }

  ArgoArchivedWorkflow archived;
  auto found = archived.GetUniqueByUID(uid);
  if (found) {
    if (archived.Namespace != org_ns) {
      ctx.Logger()->Infof("Workflow does not belong to current organization");
      SendAndEnd(conn, kNotThisOrg + org->Name);
      return errors::Ok();
    }
    SendArchivedLogs(ctx, archived.Workflow.Status, conn);
    return errors::Ok();
  }
  // Any failed archive lookup lands here, not just a missing row, and the live cluster is tried
  // next.
  logger::Log().Warn(
      "Unable to fetch entry for workflow from argo workflow archive table. Error: {}",
      found.error().Message());
  // The cluster is asked by name, so a request with only a UID ends here.
  if (name.empty()) {
    SendAndEnd(conn, kFetchFailed);
    return errors::Ok();
  }

  auto client = NewWorkflowCluster()(ctx);
  if (!client) {
    Close(conn, kInternalError, "workflow engine unavailable");
    return client.error();
  }
  auto workflow = (*client)->GetWorkflow(ctx, org_ns, name);
  if (!workflow) {
    Send(conn, "Could not get logs. Err: " + workflow.error().Message());
    Close(conn, kInternalError, "could not get logs");
    return workflow.error();
  }
  // Stays empty when the metadata, the labels or the organisation label is missing, or when the
  // label is not a string.
  std::string owner;
  const auto* labels = workflow->contains("metadata") ? &(*workflow)["metadata"] : nullptr;
  if (labels && labels->is_object() && labels->contains("labels")) {
    const auto& l = (*labels)["labels"];
    auto it = l.find(models::LabelDomain() + "/organization");
    if (it != l.end() && it->is_string()) owner = it->get<std::string>();
  }
  // The empty test is needed on its own: with an empty `org_ns`, an unlabelled workflow would
  // otherwise compare equal and be served.
  if (owner.empty() || owner != org_ns) {
    ctx.Logger()->Infof("Workflow does not belong to current organization");
    SendAndEnd(conn, kNotThisOrg + org->Name);
    return errors::Ok();
  }
  auto st = (*client)->WfClusterLogs(ctx, org_ns, name, conn);
  if (!st) Close(conn, kInternalError, "log stream failed");
  return st;
}

errors::Result<std::shared_ptr<core::ITessaryContext>> AuthenticateLogStream(
    std::shared_ptr<webctx::Context> framework, webctx::WebSocket& conn,
    std::chrono::milliseconds wait) {
  // The deadline is fixed once, so skipped messages don't extend it: with a wait of 10 s, an empty
  // token arriving at 4 s leaves 6 s for the next.
  auto deadline = std::chrono::steady_clock::now() + wait;
  std::string token;
  while (token.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast truncates, so 0.4 ms left becomes 0; the read is always given a positive wait.
    if (left.count() <= 0) left = std::chrono::milliseconds(1);
    auto msg = conn.ReadTextWithin(left, kPolicyViolation, "no authorization received in time");
    nlohmann::json doc;
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // takes the error branch below.
    if (msg) doc = nlohmann::json::parse(*msg, nullptr, /*allow_exceptions=*/false);
    if (!msg || !doc.is_object()) {
      errors::Error err = msg ? errors::Error("the message is not a JSON object") : msg.error();
      logger::Log().Error("could not parse json {}", err.Message());
      return err;
    }
    // The first matching member decides. `{"authorization": null}` or an empty string leaves
    // `token` empty and the loop reads on, as does an object without the member;
    // `{"authorization": 5}` ends the attempt.
    for (const auto& [key, value] : doc.items()) {
      if (!strutil::EqualFold(key, "Authorization")) continue;
      if (value.is_string()) {
        token = value.get<std::string>();
      } else if (!value.is_null()) {
        errors::Error err("the Authorization member is not a text");
        logger::Log().Error("could not parse json {}", err.Message());
        return err;
      }
      break;
    }
  }
  auto parsed = routers::middleware::ValidateAndParseJWT(token);
  if (!parsed) {
    logger::Log().Error("jwt decoding error from websocket file. err: {}",
                        parsed.error().Message());
    return parsed.error();
  }
  auto claims = routers::middleware::SetAuthorizingFieldsInRequestUsingJWT(
      (*parsed)->JWTPayloadFromArg.get(), (*parsed)->JWTFromCli.get());
  // A successful result can still hold no claims, and that is refused like an error.
  if (!claims || !*claims) {
    errors::Error err = claims ? errors::Error("the token names no caller") : claims.error();
    logger::Log().Info("below is jwt decoding error from websocket file");
    logger::Log().Info("{}", err.Message());
    return err;
  }
  // Stored only after both token checks, so a refused client leaves `framework` untouched, and
  // before the wrapping below, so the new context is built on a request that carries the claims.
  models::PutClaims(*framework, **claims);
  // The caller is known now: its messages may be larger than a token.
  conn.SetReadLimit(webctx::kAuthenticatedReadLimit);
  return core::WrapFrameworkContext(framework);
}

errors::Status ServeLogStream(std::shared_ptr<webctx::Context> framework, const RunLookup& lookup,
                              std::chrono::milliseconds wait) {
  auto conn = core::Upgrade(*framework);
  // Without an upgraded connection there is no close frame to send, so the error is simply
  // returned.
  if (!conn) {
    logger::Log().Error("Error during connection upgradation: {}", conn.error().Message());
    return conn.error();
  }
  auto ctx = AuthenticateLogStream(framework, **conn, wait);
  if (!ctx) {
    (void)(*conn)->Close(kPolicyViolation, "unauthorized");
    return repkg::ierror::Wrap(ctx.error());
  }
  // The namespace used for the ownership checks is derived from this ID, so an empty one is
  // refused before the lookup runs.
  if ((*ctx)->GetOrgId().empty()) {
    (void)(*conn)->Close(kPolicyViolation, "unauthorized");
    return repkg::ierror::Wrap(errors::Error("the token names no organization"));
  }
  auto run = lookup(**ctx);
  if (!run) {
    (void)(*conn)->Close(kPolicyViolation, "no such workflow run");
    return run.error();
  }
  // The namespace comes from the token's organisation, not from the lookup, so a run the lookup
  // found must still pass the ownership check.
  auto st = WorkflowLogs(**ctx, inputs::OrgNamespace((*ctx)->GetOrgId()), run->Name, run->UID,
                         conn->get());
  (void)(*conn)->Close(kNormalClosure, kEndReason);  // nothing when already closed
  if (!st) return repkg::ierror::Wrap(st.error());
  return errors::Ok();
}

}  // namespace internal::workflows::logs
