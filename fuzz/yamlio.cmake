# The YAML writer, and what it makes of documents the reader took.
zel_fuzz_target(yamlio LIBS yamlio
  MAX_LEN 4096 TIMEOUT 10 RSS_MB 1024)
