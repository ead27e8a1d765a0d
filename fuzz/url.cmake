# The URL reader and writer (net/url's rules) and the query codec.
zel_fuzz_target(url LIBS sdk
  MAX_LEN 4096 TIMEOUT 10 RSS_MB 1024)
