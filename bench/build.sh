#!/usr/bin/env bash
# Cost of clean builds, each in a temporary folder with the compiler cache
# off: CPU seconds (user + system, all processes) and wall time for
#   release   the release zarncli (make release)
#   demo      what `make demo` builds (zarncli and the local platform, unsanitized)
#   test      the sanitized test build and a full ctest run (make test)
#   fuzz      the clang build of every fuzz target (make fuzz, which CI runs)
#   first-demo  `make demo` end to end as a newcomer runs it: a fresh clone
#             of HEAD (what is committed) with an empty compiler cache, set-up,
#             configuring, the build and the demo's own run
# Run by hand, never by CI.
#
#   bash bench/build.sh                 # all four
#   bash bench/build.sh release demo    # some of them
#   JOBS=4 bash bench/build.sh test
#   STEPS=20 bash bench/build.sh demo   # the 20 longest compile steps (5 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
JOBS=${JOBS:-$(nproc)}
configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(release demo test first-demo)

bash scripts/setup.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/zarn-buildbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export CCACHE_DISABLE=1
# The flags `make test` and `make demo` build with.
test_flags=$(sed -n 's/^TEST_CXX_FLAGS = //p' Makefile)
demo_flags=$(sed -n 's/^DEMO_CXX_FLAGS = //p' Makefile)
# The fuzz build's flags run on to a second line.
fuzz_flags=$(sed -n '/^FUZZ_CXX_FLAGS = /,/[^\\]$/p' Makefile | sed 's/^FUZZ_CXX_FLAGS = //; s/\\$//' | tr -s ' \n' ' ')
[ -n "$test_flags" ] && [ -n "$demo_flags" ] || { echo "TEST_CXX_FLAGS or DEMO_CXX_FLAGS missing in the Makefile" >&2; exit 1; }

# Runs "$@" under GNU time and prints one row: name, CPU seconds, wall.
measure() {
  local name=$1; shift
  local out="$work/$name.time"
  /usr/bin/time -o "$out" -f '%U %S %e' "$@" >"$work/$name.log" 2>&1 || {
    echo "$name: failed, see the log:" >&2; tail -20 "$work/$name.log" >&2; return 1; }
  read -r user sys wall <"$out"
  awk -v n="$name" -v u="$user" -v s="$sys" -v w="$wall" \
    'BEGIN { printf "%-14s %9.0f CPU-s (%5.1f CPU-min) %8.0f s wall\n", n, u + s, (u + s) / 60, w }'
}

# The longest compile steps of a build folder, from ninja's log (elapsed
# time, so they stretch with the machine's load): where a build's CPU goes.
longest_steps() {
  awk -F'\t' 'NR > 1 && $4 ~ /\.o$/ { printf "%8.1f s  %s\n", ($2 - $1) / 1000, $4 }' "$1/.ninja_log" |
    sort -rn | awk -v n="${STEPS:-5}" 'NR <= n { print "    " $0 }'
}

# How full the build kept its jobs, from ninja's log: the share of
# JOBS x wall that steps filled, and the stretches of 5 s or more in which
# fewer than JOBS steps ran (a step waiting on another, or the last long
# steps alone at the end). A step with several outputs has a line for each,
# all with its times and command hash: it counts once.
occupancy() {
  awk -F'\t' -v jobs="$JOBS" '
    NR > 1 && !seen[$1 FS $2 FS $5]++ { s = int($1 / 1000); e = int($2 / 1000); busy += ($2 - $1) / 1000
             for (t = s; t < e; t++) n[t]++; if (e > end) end = e }
    END {
      out = ""; from = -1
      for (t = 0; t <= end; t++) {
        low = (t < end && n[t] < jobs)
        if (low && from < 0) from = t
        if (!low && from >= 0) { if (t - from >= 5) out = out sprintf(" %d-%d s", from, t); from = -1 }
      }
      printf "    jobs busy %.0f%% of %d x %d s; fewer than %d:%s\n", 100 * busy / (jobs * end), jobs, end, jobs,
        out == "" ? " never for 5 s" : out
    }' "$1/.ninja_log"
}

# What ninja's log of a build folder tells: its longest steps and how full
# it kept its jobs.
report() {
  longest_steps "$1"
  occupancy "$1"
}

printf '%-14s %s\n' "config" "cost on $(nproc) cores, -j $JOBS"
for c in "${configs[@]}"; do
  dir="$work/$c"
  case $c in
    release)
      cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF >/dev/null
      measure release cmake --build "$dir" --target zarncli -j "$JOBS"
      report "$dir" ;;
    demo)
      cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="$demo_flags" \
        -DZARN_STATIC_DEPS=OFF -DZARN_TESTS=ON >/dev/null
      measure demo cmake --build "$dir" --target zarncli zarn-localplatform -j "$JOBS"
      report "$dir" ;;
    test)
      cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$test_flags" \
        -DZARN_SANITIZE=ON -DZARN_TESTS=ON >/dev/null
      measure test-build cmake --build "$dir" -j "$JOBS"
      report "$dir"
      (cd "$dir" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        measure ctest ctest -j "$JOBS") ;;
    fuzz)
      bash scripts/setup.sh fuzz
      CC=clang-16 CXX=clang++-16 cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARN_TESTS=OFF \
        -DZARN_FUZZ=ON -DCMAKE_CXX_FLAGS="$fuzz_flags" -DCMAKE_C_FLAGS="$fuzz_flags" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
      measure fuzz cmake --build "$dir" --target fuzz_all -j "$JOBS"
      report "$dir" ;;
    first-demo)
      git clone -q "$src" "$dir"
      (cd "$dir" && unset CCACHE_DISABLE && export CCACHE_DIR="$work/ccache" && measure first-demo make demo JOBS="$JOBS")
      report "$dir/build/demo" ;;
    *) echo "unknown configuration: $c (release, demo, test, fuzz, first-demo)" >&2; exit 2 ;;
  esac
  rm -rf "$dir"
done
