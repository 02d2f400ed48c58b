#!/usr/bin/env bash
# Runs each libFuzzer target for a set time and prints its run time,
# executions, coverage (edges and features) and crashes:
#   run.sh BIN_DIR SECONDS JOBS [TARGET...]
# Each target works on a copy of its seed corpus (fuzz/corpus/<target>) under
# build/fuzz/work/<target>. New functions are not printed: naming each one
# runs the symbolizer, which in fork mode holds up the run long past its time.
# A target runs in libFuzzer's fork mode and goes on
# after a crash, so one known fault does not end its run early; every crashing
# input is kept in build/fuzz/work/<target>/artifacts/ and the log beside it.
set -uo pipefail

bin_dir=$1
seconds=${2:-60}
jobs=${3:-3}
shift 3 || shift $#
here=$(cd "$(dirname "$0")" && pwd)
work=$(cd "$bin_dir/.." && pwd)/work

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in "$here"/corpus/*/; do targets+=("$(basename "$d")"); done
fi

symbolizer=""
for s in llvm-symbolizer-16 llvm-symbolizer-14 llvm-symbolizer; do
  if command -v "$s" >/dev/null; then symbolizer=$(command -v "$s"); break; fi
done

run_one() {
  local t=$1 dir=$work/$1
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp -n "$here/corpus/$t/"* "$dir/corpus/" 2>/dev/null || true
  local before=$(ls "$dir/artifacts" | wc -l)
  local start=$(date +%s)
  ASAN_SYMBOLIZER_PATH=$symbolizer UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
    "$bin_dir/$t" -fork=1 -print_funcs=0 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" \
    -timeout=20 -max_len=8192 -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1
  local rc=$? end=$(date +%s)
  # Fork mode reports "#<executions>: cov: <edges> ft: <features> ..." as it
  # goes; the last such line holds the run's totals.
  local last=$(grep -E '^#[0-9]+: cov: [0-9]+ ft: [0-9]+' "$dir/log" | tail -1)
  local execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  local cov=$(sed -E 's/^.* cov: ([0-9]+) .*/\1/' <<<"$last")
  local ft=$(sed -E 's/^.* ft: ([0-9]+) .*/\1/' <<<"$last")
  local crashes=$(( $(ls "$dir/artifacts" | wc -l) - before ))
  local status=ok
  [ $crashes -gt 0 ] && status="FAILED: $crashes new input(s) in $dir/artifacts/ (log: $dir/log)"
  [ $rc -ne 0 ] && [ $crashes -eq 0 ] && status="FAILED (rc $rc, see $dir/log)"
  printf '%-24s %6ss %12s %7s %7s  %s\n' "$t" "$((end - start))" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$status" \
    >"$dir/summary"
}

failed=0
for t in "${targets[@]}"; do
  rm -f "$work/$t/summary"
  if [ ! -x "$bin_dir/$t" ]; then echo "$t: not built" >&2; failed=1; continue; fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_one "$t" &
done
wait

printf '%-24s %7s %12s %7s %7s  %s\n' target time executions cov ft result
for t in "${targets[@]}"; do
  if [ -f "$work/$t/summary" ]; then
    cat "$work/$t/summary"
    grep -q FAILED "$work/$t/summary" && failed=1
  fi
done
exit $failed
