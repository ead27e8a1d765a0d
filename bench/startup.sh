#!/usr/bin/env bash
# Start-up cost of `zel version` (fresh HOME, no configuration file) against
# `kubectl version --client`: median wall time and median peak resident memory
# over RUNS runs each, their ratios, and whether zel started a thread or opened
# a network connection (when strace is installed).
#
#   bench/startup.sh                 # uses build/cmd/zel/zel
#   ZEL_BINARY=/path/zel RUNS=50 bench/startup.sh
#
# Goals: at most 5 ms wall and 8 MiB peak on the project's machine kind, at most
# a tenth of kubectl's wall time and a fifth of its peak memory; no thread, no
# connection. The floor row is an empty statically linked C program timed the
# same way: what starting any process costs on this machine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
zel="${ZEL_BINARY:-$root/build/cmd/zel/zel}"
runs="${RUNS:-30}"
[ -x "$zel" ] || { echo "no zel binary at $zel (build first)" >&2; exit 2; }
command -v kubectl >/dev/null || { echo "kubectl is not installed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed" >&2; exit 2; }

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home"
cd "$home"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Median wall time in microseconds of the command given.
wall_us() {
  for _ in $(seq "$runs"); do
    local start end
    start=${EPOCHREALTIME//[!0-9]/}
    "$@" >/dev/null 2>&1 || true
    end=${EPOCHREALTIME//[!0-9]/}
    echo $((end - start))
  done | median
}

# Median peak resident set size in KiB.
peak_kib() {
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%M' -o "$home/.time" "$@" >/dev/null 2>&1 || true
    tail -n 1 "$home/.time"
  done | median
}

floor=""
if command -v cc >/dev/null; then
  printf 'int main(void) { return 0; }\n' >"$home/floor.c"
  cc -O2 -static -o "$home/floor" "$home/floor.c" 2>/dev/null && floor="$home/floor"
fi

"$zel" version >/dev/null 2>&1  # warm the page cache
kubectl version --client >/dev/null 2>&1 || true

zel_wall=$(wall_us "$zel" version)
kubectl_wall=$(wall_us kubectl version --client)
zel_peak=$(peak_kib "$zel" version)
kubectl_peak=$(peak_kib kubectl version --client)

printf '%-28s %12s %14s\n' "command" "wall (us)" "peak RSS (KiB)"
printf '%-28s %12s %14s\n' "zel version" "$zel_wall" "$zel_peak"
printf '%-28s %12s %14s\n' "kubectl version --client" "$kubectl_wall" "$kubectl_peak"
if [ -n "$floor" ]; then
  printf '%-28s %12s %14s\n' "floor (empty static program)" "$(wall_us "$floor")" "$(peak_kib "$floor")"
fi
awk -v a="$zel_wall" -v b="$kubectl_wall" -v c="$zel_peak" -v d="$kubectl_peak" \
  'BEGIN { printf "ratio zel/kubectl: wall %.3f (goal <= 0.100), peak %.3f (goal <= 0.200)\n", a / b, c / d }'
awk -v a="$zel_wall" -v c="$zel_peak" \
  'BEGIN { printf "zel version: wall %.1f ms (goal <= 5), peak %.1f MiB (goal <= 8)\n", a / 1000, c / 1024 }'
echo "zel loads at start: $(objdump -p "$zel" 2>/dev/null | awk '/NEEDED/ { printf "%s ", $2 }')"

if command -v strace >/dev/null; then
  trace="$home/.strace"
  strace -f -qq -o "$trace" -e trace=clone,clone3,fork,vfork,connect "$zel" version >/dev/null 2>&1 || true
  threads=$(grep -cE 'clone3?\(|fork\(' "$trace" || true)
  connects=$(grep -c 'connect(' "$trace" || true)
  echo "zel version: $threads threads or processes started, $connects connections opened"
else
  echo "strace is not installed: thread and connection check skipped"
fi
