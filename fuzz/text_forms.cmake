# The shared string helpers' text forms: base64, Go's integer and float texts,
# header lines, the log line splitter and the terminal filter. Their inputs
# are read in pieces of a few KiB; the splitter's bound is tried with pieces
# of up to 24 bytes, so 4 KiB reach every path.
zel_fuzz_target(text_forms LIBS strutil
  MAX_LEN 4096 TIMEOUT 10 RSS_MB 2048)
