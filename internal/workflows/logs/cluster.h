// The live side of workflow logs: a workflow still in the workflow cluster
// and the log stream of its steps' "main" containers.
//
// `IWorkflowCluster` is what the log relay needs of the workflow engine's
// client; `KubeWorkflowCluster` implements it over the Kubernetes API of the
// workflow cluster: the workflow object (read by the engine adaptor,
// internal/workflows/argo) and the followed logs of its pods (labelled with
// the workflow's name), one pod after the other in the order they were
// created, taking in pods that appear while the workflow runs: the cluster
// is asked again every poll interval until the workflow has reached a final
// phase (or is gone), and the pods that are new then are sent before the
// end. A pod whose container has not started yet has no log to read: it is
// tried again at the next look, and left out once the workflow is over.
// The relay stops as soon as its client has gone (also while it waits
// between looks or on a silent pod); a workflow still running after the
// follow limit fails the stream, a log read under way included. The client
// gets one frame per line (`LogFrame`), a line longer than `kMaxLogPiece`
// in pieces, and a close frame at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "internal/core/context.h"
#include "internal/workflows/argo/client.h"
#include "internal/workflows/argo/wiring.h"
#include "pkg/errors/error.h"
#include "pkg/kube/kubernetes_client/controller.h"
#include "pkg/strutil/line_splitter.h"
#include "pkg/webctx/websocket.h"

namespace internal::workflows::logs {

/// The longest content of a frame: a longer line is sent in pieces of at
/// most this size.
inline constexpr std::size_t kMaxLogPiece = strutil::kLogPieceBytes;

/// The closing frame's status code and text.
inline constexpr int kNormalClosure = 1000;
inline constexpr char kEndReason[] = "Closing connection as the end has been reached";

/// How live logs are followed; the server's wiring or a test may change
/// them before the first stream.
struct LiveLogSettings {
  /// Pause between two looks for new step pods while the workflow runs.
  std::chrono::milliseconds poll_interval{1000};
  /// The longest a stream follows a running workflow.
  std::chrono::seconds follow_limit{std::chrono::hours(24)};
};
LiveLogSettings GetLiveLogSettings();
void SetLiveLogSettings(LiveLogSettings settings);

/// Whether a workflow phase is final ("Succeeded", "Failed", "Error").
bool IsFinalPhase(const std::string& phase);

/// A log frame: {"content": line, "podName": pod}, each member left out when empty.
std::string LogFrame(const std::string& content, const std::string& pod);

class IWorkflowCluster {
 public:
  virtual ~IWorkflowCluster() = default;
  /// The workflow `name` in `ns`, as the API gives it.
  virtual errors::Result<nlohmann::json> GetWorkflow(core::ITessaryContext& ctx,
                                                     const std::string& ns,
                                                     const std::string& name) = 0;
  /// Relays the workflow's live logs to `conn` until the workflow has
  /// finished and sends the closing frame at their end; without a
  /// connection, logs each line as "[pod] line" and "eof reached". A
  /// failure to read the workflow or the logs, or to send, the client's
  /// leaving and the follow limit are returned (no closing frame is sent
  /// then).
  virtual errors::Status WfClusterLogs(core::ITessaryContext& ctx, const std::string& ns,
                                       const std::string& name, webctx::WebSocket* conn) = 0;
};

/// Makes the engine client of a request.
using WorkflowClusterFactory =
    std::function<errors::Result<std::shared_ptr<IWorkflowCluster>>(core::ITessaryContext&)>;

/// The process-wide factory; by default a `KubeWorkflowCluster` of the
/// workflow cluster that the adaptor's kube-client provider gives.
WorkflowClusterFactory NewWorkflowCluster();
void SetWorkflowClusterFactory(WorkflowClusterFactory factory);

class KubeWorkflowCluster : public IWorkflowCluster {
 public:
  KubeWorkflowCluster(std::shared_ptr<argo::EngineClient> engine,
                      std::shared_ptr<const kube::kubernetes_client::IKubeInterface> clientset)
      : engine_(std::move(engine)), clientset_(std::move(clientset)) {}

  errors::Result<nlohmann::json> GetWorkflow(core::ITessaryContext& ctx, const std::string& ns,
                                             const std::string& name) override;
  errors::Status WfClusterLogs(core::ITessaryContext& ctx, const std::string& ns,
                               const std::string& name, webctx::WebSocket* conn) override;

 private:
  std::shared_ptr<argo::EngineClient> engine_;
  std::shared_ptr<const kube::kubernetes_client::IKubeInterface> clientset_;
};

}  // namespace internal::workflows::logs
