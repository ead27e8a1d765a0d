# What WebSocket callers send the server.
zel_fuzz_target(ws_server LIBS webctx
  MAX_LEN 20000 TIMEOUT 10 RSS_MB 2048)
