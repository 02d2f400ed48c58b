#!/usr/bin/env bash
# Start-up cost of zarncli against a bare C++ program that prints one line,
# timed in one run on this machine: `zarncli --version` and `zarncli --help`,
# each as a ratio to the bare program. Run by hand, never by CI.
#
#   bash bench/startup.sh            # builds the release binary when missing
#   ZARNCLI_BIN=path/to/zarncli RUNS=500 bash bench/startup.sh
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-300}
if [[ -z "${ZARNCLI_BIN:-}" ]]; then
  make release >/dev/null 2>&1 || make release  # brings the release binary up to date
fi
BIN=${ZARNCLI_BIN:-build/release/zarncli}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/bare.cc" <<'CC'
#include <cstdio>
int main() { std::puts("bare 1.0.0"); return 0; }
CC
g++ -std=c++2b -O2 -o "$work/bare" "$work/bare.cc"

export HOME="$work/home" CI=true
mkdir -p "$HOME"

# The three cases run interleaved, round after round, so that drift of the
# machine's speed affects them alike. Times come from bash's own clock (no
# process per reading).
declare -A total=([bare]=0 [version]=0 [help]=0)
run_case() {
  local name=$1; shift
  local t0 t1
  t0=${EPOCHREALTIME/./}
  "$@" >/dev/null 2>&1
  t1=${EPOCHREALTIME/./}
  total[$name]=$((total[$name] + t1 - t0))
}
"$work/bare" >/dev/null; "$BIN" --version >/dev/null; "$BIN" --help >/dev/null  # warm the page cache
for ((i = 0; i < RUNS; i++)); do
  run_case bare "$work/bare"
  run_case version "$BIN" --version
  run_case help "$BIN" --help
done
bare=$((total[bare] / RUNS))
version=$((total[version] / RUNS))
help=$((total[help] / RUNS))

printf 'binary             %s\n' "$BIN"
printf 'runs per case      %d\n' "$RUNS"
printf 'bare program       %6d us\n' "$bare"
printf 'zarncli --version  %6d us   ratio %s\n' "$version" "$(awk -v a="$version" -v b="$bare" 'BEGIN{printf "%.2f", a/b}')"
printf 'zarncli --help     %6d us   ratio %s\n' "$help" "$(awk -v a="$help" -v b="$bare" 'BEGIN{printf "%.2f", a/b}')"
