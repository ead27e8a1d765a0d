# What callers send the server components in JSON and query parameters: the
# Lambda template input, the caller's claims, database settings, an
# infrastructure detail, a workflow task and paging.
zel_fuzz_target(server_inputs LIBS types internal_core repkg_db internal_infra
  internal_workflows_runs
  MAX_LEN 8192 TIMEOUT 10 RSS_MB 2048)
