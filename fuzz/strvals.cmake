# The "--set" parser.
zel_fuzz_target(strvals LIBS strvals
  MAX_LEN 4096 TIMEOUT 10 RSS_MB 2048)
