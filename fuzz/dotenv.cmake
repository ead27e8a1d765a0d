# The ".env" reader.
zel_fuzz_target(dotenv LIBS config
  MAX_LEN 8192 TIMEOUT 10 RSS_MB 2048)
