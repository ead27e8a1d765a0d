# The version reader of the update check. Versions are short; 1 KiB holds
# two with long pre-release parts.
zel_fuzz_target(semver LIBS semver
  MAX_LEN 1024 TIMEOUT 10 RSS_MB 2048)
