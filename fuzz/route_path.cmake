# The path the web server routes a request target by.
zel_fuzz_target(route_path LIBS webctx
  MAX_LEN 4096 TIMEOUT 10 RSS_MB 2048)
