#!/usr/bin/env bash
# Start-up cost of zarncli against a bare C++ program that prints one line,
# timed in one run on this machine:
#   zarncli --version       goal: at most 1.25x the bare program
#   zarncli config list     goal: at most 1.35x (resolves the configuration; HOME
#                           is an empty temporary folder and CI=true)
# Run by hand, never by CI. bench/compare.sh prints the same two ratios
# beside the other comparisons, with the instruction counts.
#
#   bash bench/startup.sh              # builds the release binary (make release)
#   ZARNCLI_BIN=path/to/zarncli ROUNDS=20 RUNS=50 bash bench/startup.sh
#   STARTUP_TIMER=loop bash bench/startup.sh   # bash's own clock even when hyperfine is installed
#   FRESH_HOME=0 bash bench/startup.sh         # HOME kept between runs (after the first run)
#
# With hyperfine installed (apt-get install hyperfine) each round is one
# hyperfine call over the three commands (no shell in between); otherwise a
# loop times each run with bash's clock. Either way the three cases run in
# interleaved rounds, so drift of the machine's speed affects them alike.
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=${ROUNDS:-10}
RUNS=${RUNS:-30}
JOBS=${JOBS:-3}
if [[ -z "${ZARNCLI_BIN:-}" ]]; then
  make release JOBS="$JOBS" >/dev/null 2>&1 || make release JOBS="$JOBS"  # brings the release binary up to date
fi
BIN=$(realpath "${ZARNCLI_BIN:-build/release/zarncli}")
CXX=${CXX:-$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/release/CMakeCache.txt 2>/dev/null || true)}
CXX=${CXX:-g++}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/bare.cc" <<'CC'
#include <cstdio>
int main() { std::puts("bare 1.0.0"); return 0; }
CC
"$CXX" -std=c++2b -O2 -o "$work/bare" "$work/bare.cc"

export HOME="$work/home" CI=true
mkdir -p "$HOME"
cd "$work"

# A copy of the binary, as an install leaves it (see bench/compare.sh: the
# linker's own output sits in the page cache in small pieces).
mkdir -p "$work/installed"
cp "$BIN" "$work/installed/zarncli"
names=(bare version config)
cmds=("$work/bare" "$work/installed/zarncli --version" "$work/installed/zarncli config list")
for c in "${cmds[@]}"; do $c >/dev/null 2>&1 || true; done  # warm the page cache
# Every run starts from an empty HOME: what a run leaves there (markers of
# one-time migrations) is removed before the next, untimed. FRESH_HOME=0
# keeps it, timing the runs after the first.
clear_home=(find "$HOME" -mindepth 1 -delete)
[[ "${FRESH_HOME:-1}" == 0 ]] && clear_home=(true)
"${clear_home[@]}"

declare -A goal label
declare -A total=([bare]=0 [version]=0 [config]=0)
declare -A cpu=([bare]=0 [version]=0 [config]=0)
timer=loop
if [[ "${STARTUP_TIMER:-}" != loop ]] && command -v hyperfine >/dev/null; then
  timer=hyperfine
fi

for ((r = 0; r < ROUNDS; r++)); do
  if [[ $timer == hyperfine ]]; then
    hyperfine -N --style none --warmup 3 --runs "$RUNS" -i --export-json "$work/round.json" \
      --prepare "${clear_home[*]}" "${cmds[@]}" >/dev/null 2>&1
    # Mean wall and CPU (user + system) times in microseconds, in the order
    # of the commands.
    read -r -a means < <(python3 -c '
import json, sys
rs = json.load(open(sys.argv[1]))["results"]
print(" ".join("%d %d" % (r["mean"] * 1e6, (r["user"] + r["system"]) * 1e6) for r in rs))
' "$work/round.json")
    for i in "${!names[@]}"; do
      total[${names[$i]}]=$((total[${names[$i]}] + means[2 * i] * RUNS))
      cpu[${names[$i]}]=$((cpu[${names[$i]}] + means[2 * i + 1] * RUNS))
    done
  else
    for ((i = 0; i < RUNS; i++)); do
      for j in "${!names[@]}"; do
        "${clear_home[@]}"
        t0=${EPOCHREALTIME/./}
        ${cmds[$j]} >/dev/null 2>&1 || true
        t1=${EPOCHREALTIME/./}
        total[${names[$j]}]=$((total[${names[$j]}] + t1 - t0))
      done
    done
  fi
done

n=$((ROUNDS * RUNS))
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }

printf 'binary               %s\n' "$BIN"
printf 'dynamic libraries    %s\n' "$(ldd "$BIN" | awk '$1 !~ /^(linux-vdso|\/)/ {print $1}' | xargs)"
printf 'timer                %s, %d rounds x %d runs per case\n' "$timer" "$ROUNDS" "$RUNS"
printf '%-20s %9s %7s' case 'wall us' ratio
[[ $timer == hyperfine ]] && printf ' %9s %7s' 'cpu us' ratio
printf '   goal\n'
goal=([bare]='' [version]='<= 1.25' [config]='<= 1.35')
label=([bare]='bare program' [version]='zarncli --version' [config]='zarncli config list')
for name in bare version config; do
  printf '%-20s %9d %7s' "${label[$name]}" $((total[$name] / n)) "$(ratio "${total[$name]}" "${total[bare]}")"
  [[ $timer == hyperfine ]] && printf ' %9d %7s' $((cpu[$name] / n)) "$(ratio "${cpu[$name]}" "${cpu[bare]}")"
  printf '   %s\n' "${goal[$name]}"
done
