# Time texts: the configuration's stamps, the AWS answers' forms and the row
# store's. A time text is short; 512 bytes leave room for long fractions.
zel_fuzz_target(time_texts LIBS timeutil aws rowstore
  MAX_LEN 512 TIMEOUT 10 RSS_MB 2048)
