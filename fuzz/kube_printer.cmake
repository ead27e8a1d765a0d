# The Kubernetes object reader and the kubectl-style YAML printer, read back
# through the project's YAML reader.
zel_fuzz_target(kube_printer LIBS kube_rest yamlio
  MAX_LEN 16384 TIMEOUT 20 RSS_MB 2048)
