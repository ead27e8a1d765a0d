# The "[[ ]]" template filler. Templates are files of a few KiB.
zel_fuzz_target(tmpl LIBS tmpl
  MAX_LEN 8192 TIMEOUT 10 RSS_MB 2048)
