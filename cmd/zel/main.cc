#include <cstdio>
#include <cstring>

// Placeholder entry until the command tree lands: prints help and exits 0.
int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fputs("Velkoran CLI\n\nUsage:\n  zel [command]\n", stdout);
  return 0;
}
