# What a platform's WebSocket server sends the client.
zel_fuzz_target(ws_client LIBS wsclient
  MAX_LEN 65536 TIMEOUT 10 RSS_MB 2048)
