# The record runtime and the test records; nothing else of the client library.
zel_fuzz_target(records LIBS sdk_testrecords
  MAX_LEN 65536 TIMEOUT 10 RSS_MB 2048)
