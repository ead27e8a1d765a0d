// Organisation onboarding in the workflow cluster: everything an
// organisation's workflows need in its namespace, created when absent.
//
// `ResourceCreator` runs before every workflow and cron-workflow submission.
// In the organisation's namespace (its id without "-") it creates, in order:
// the namespace, a role, a role binding and a service account (all named by
// ARGO_WF_SERVICE_ACCOUNT), the organisation secret (a platform API key for
// the organisation, "ZEL_KEY", "ZEL_SECRET", "ORGANIZATION_NAME"), the
// configuration repository's SSH keys, the log bucket's keys, the archive
// database credentials and the registry pull secret
// "velkoran-ghcr-imgpullsecret". An object that exists already is left as it
// is ("AlreadyExists" is no failure), so the sequence is cheap to repeat and
// two submissions may run it at once. The API key is asked for only when the
// organisation secret is missing, so repeated submissions leave no unused
// live keys behind.
//
// It reaches the cluster through the kube-client provider (wiring.h) and
// asks the authentication service (internal/core/services.h) for keys. Tests
// run it against tests/fake_kube_server.h with a controller pointing there.
#pragma once

#include "internal/core/context.h"
#include "pkg/errors/error.h"
#include "pkg/files/disk.h"

namespace internal::workflows::argo {

inline constexpr char kImagePullSecretName[] = "velkoran-ghcr-imgpullsecret";

/// Makes sure the caller's organisation has its namespace, role objects and
/// secrets in the workflow cluster. The key files are read through `disk`.
errors::Status ResourceCreator(core::ITessaryContext& ctx,
                               files::Disk& disk = files::RealDiskInstance());

}  // namespace internal::workflows::argo
