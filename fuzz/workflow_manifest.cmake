# Workflow template files and the document assembled from them.
zel_fuzz_target(workflow_manifest LIBS internal_workflows_argo
  MAX_LEN 16384 TIMEOUT 20 RSS_MB 2048)
