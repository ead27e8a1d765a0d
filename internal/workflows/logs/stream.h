// A workflow run's logs relayed to a WebSocket client.
//
// `ServeLogStream` is the whole exchange of one client: it upgrades the
// request, waits a bounded time for the client's token (JSON messages
// {"Authorization": token}, the member's name in any case, empty ones
// skipped), checks it as the API's JWT check does and refuses a token that
// yields no claims, asks the caller for the run (in a request context acting
// for the token's caller), and relays its logs with `WorkflowLogs`.
//
// `WorkflowLogs` sends one JSON text frame per log line ({"content",
// "podName"}) from one of two places:
//   archived  the engine archived the workflow: its archive row names a
//             "main-logs" artifact per step, read from the log bucket in S3
//             step by step in the order the steps started;
//   live      the workflow is still in the cluster: the engine client
//             (cluster.h) relays its steps' logs as they come.
// Either path serves the run only to its own organisation (the archive
// row's namespace, or the workflow's organisation label, must be the
// caller's organisation namespace). Logs are streamed, archived objects
// and live logs alike, and a line longer than `kMaxLogPiece` is sent in
// pieces of at most that size, cut between UTF-8 characters. Every ending, a
// failure or a refusal included, sends a close frame: 1000 "Closing
// connection as the end has been reached" at the end of the logs, 1000
// after a refusal or notice frame, 1008 when the client gave no valid token
// in time, 1011 when the relay failed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "internal/core/context.h"
#include "internal/workflows/logs/cluster.h"
#include "pkg/errors/error.h"
#include "pkg/webctx/context.h"
#include "pkg/webctx/websocket.h"

namespace internal::workflows::logs {

/// What the relay needs of a run: the engine's name and UID of its workflow.
struct RunRef {
  std::string Name;
  std::string UID;
};

/// How long a client has to send its token.
inline constexpr std::chrono::seconds kFirstTokenWait{10};
/// The close code of a refused client.
inline constexpr int kPolicyViolation = 1008;
inline constexpr int kInternalError = 1011;

/// Relays the logs of the workflow `name` / `uid` to `conn` for the caller
/// of `ctx`, whose organisation namespace is `org_ns` (see above). Failures
/// are returned after the close frame was sent.
errors::Status WorkflowLogs(core::ITessaryContext& ctx, const std::string& org_ns,
                            const std::string& name, const std::string& uid,
                            webctx::WebSocket* conn);

/// Reads the client's messages until one carries a token, within `wait`
/// from the call; validates it and stores the caller's claims in `framework`
/// ("x-tessary-claims" and "claims"). The new request context acts for the
/// token's caller. On failure nothing was stored and the client was not
/// sent anything (the caller closes).
errors::Result<std::shared_ptr<core::ITessaryContext>> AuthenticateLogStream(
    std::shared_ptr<webctx::Context> framework, webctx::WebSocket& conn,
    std::chrono::milliseconds wait = kFirstTokenWait);

/// Finds the run the client asked for, acting for the authenticated caller.
using RunLookup = std::function<errors::Result<RunRef>(core::ITessaryContext& ctx)>;

/// The whole exchange (see above) on the live request `framework`. The
/// connection is closed with a close frame whatever happens after the
/// upgrade; failures come back wrapped (`Wrap`).
errors::Status ServeLogStream(std::shared_ptr<webctx::Context> framework, const RunLookup& lookup,
                              std::chrono::milliseconds wait = kFirstTokenWait);

}  // namespace internal::workflows::logs
