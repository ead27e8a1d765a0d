# The command-line parser and the command tree's run. Command lines are
# short; 4 KiB holds dozens of arguments.
zel_fuzz_target(command_line LIBS command
  MAX_LEN 4096 TIMEOUT 10 RSS_MB 2048)
