# "config.yaml" and "credentials.yaml" and the YAML reading before them.
zel_fuzz_target(config_files LIBS cli yamlio files
  MAX_LEN 16384 TIMEOUT 20 RSS_MB 2048)
