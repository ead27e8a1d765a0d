# The server's JWT check.
zel_fuzz_target(jwt LIBS routers_middleware config logger timeutil
  MAX_LEN 16384 TIMEOUT 10 RSS_MB 2048)
