# The row store's codecs: column texts of the database's answers read into
# row members, and written back.
zel_fuzz_target(rowstore_codecs LIBS rowstore
  MAX_LEN 256 TIMEOUT 10 RSS_MB 2048)
