# The AWS answer and error readers of every protocol, with the service
# descriptions' output shapes.
zel_fuzz_target(aws_answers LIBS aws
  MAX_LEN 65536 TIMEOUT 10 RSS_MB 2048)
