# The log streams' messages in a platform WebSocket's frames.
zel_fuzz_target(log_stream LIBS wsclient logger
  MAX_LEN 65536 TIMEOUT 10 RSS_MB 2048)
