#!/usr/bin/env bash
# Runs each libFuzzer target: first every input of its seed corpus
# (fuzz/corpus/<target>) and of its regressions (fuzz/regressions/<target>)
# once, then fuzzing for a set time; prints its run time, executions,
# coverage (edges and features) and crashes:
#   run.sh BIN_DIR SECONDS JOBS [TARGET...]
# Without TARGETs every target that has a seed corpus runs, and one that was
# not built fails the run. An input that crashes or leaks on the replay fails
# the run at once, so a target that crashes on its own seeds is caught in
# seconds.
# Each target fuzzes a copy of its seed corpus under build/fuzz/work/<target>,
# with its regressions read beside it. New functions are not printed: naming
# each one runs the symbolizer, which in fork mode holds up the run long past
# its time. A target fuzzes in libFuzzer's fork mode and goes on
# after a crash, so one known fault does not end its run early; every crashing
# input is kept in build/fuzz/work/<target>/artifacts/ and the log beside it.
# The targets make their temporary homes under build/fuzz/work/<target>/tmp,
# which is emptied after each run (a crashed process cannot remove its own).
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
  rm -rf "$dir/tmp" && mkdir -p "$dir/tmp"
  rm -f "$dir/log"
  cp -n "$here/corpus/$t/"* "$dir/corpus/" 2>/dev/null || true
  local extra=()
  [ -d "$here/regressions/$t" ] && extra=("$here/regressions/$t")
  local before=$(ls "$dir/artifacts" | wc -l)
  local start=$(date +%s)
  export TMPDIR=$dir/tmp ASAN_SYMBOLIZER_PATH=$symbolizer UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ASAN_OPTIONS=detect_leaks=1
  local replay=()
  mapfile -t replay < <(find "$here/corpus/$t" "${extra[@]}" -type f | sort)
  "$bin_dir/$t" -runs=1 -timeout=20 -artifact_prefix="$dir/artifacts/" "${replay[@]}" >"$dir/replay.log" 2>&1
  local replayed=$?
  local rc=0
  if [ $replayed -eq 0 ]; then
    "$bin_dir/$t" -fork=1 -print_funcs=0 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" \
      -timeout=20 -max_len=8192 -artifact_prefix="$dir/artifacts/" "$dir/corpus" "${extra[@]}" >"$dir/log" 2>&1
    rc=$?
  fi
  local end=$(date +%s)
  rm -rf "$dir/tmp"
  # Fork mode reports "#<executions>: cov: <edges> ft: <features> ..." as it
  # goes; the last such line holds the run's totals.
  local last=$(grep -E '^#[0-9]+: cov: [0-9]+ ft: [0-9]+' "$dir/log" | tail -1)
  local execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  local cov=$(sed -E 's/^.* cov: ([0-9]+) .*/\1/' <<<"$last")
  local ft=$(sed -E 's/^.* ft: ([0-9]+) .*/\1/' <<<"$last")
  local crashes=$(( $(ls "$dir/artifacts" | wc -l) - before ))
  local status=ok
  [ $replayed -ne 0 ] && status="FAILED on its seeds or regressions (see $dir/replay.log)"
  [ $replayed -eq 0 ] && [ $crashes -gt 0 ] && status="FAILED: $crashes new input(s) in $dir/artifacts/ (log: $dir/log)"
  [ $replayed -eq 0 ] && [ $rc -ne 0 ] && [ $crashes -eq 0 ] && status="FAILED (rc $rc, see $dir/log)"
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
  elif [ -x "$bin_dir/$t" ]; then
    echo "$t: no result" >&2
    failed=1
  fi
done
exit $failed
