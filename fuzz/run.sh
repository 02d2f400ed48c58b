#!/usr/bin/env bash
# Runs each libFuzzer target for a set time and prints its run time and
# executions: run.sh BIN_DIR SECONDS JOBS [TARGET...]
# Each target works on a copy of its seed corpus (fuzz/corpus/<target>) under
# build/fuzz/work/<target>; a crash leaves its input in
# build/fuzz/work/<target>/artifacts/ and its log beside it.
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

run_one() {
  local t=$1 dir=$work/$1
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp -n "$here/corpus/$t/"* "$dir/corpus/" 2>/dev/null || true
  local start=$(date +%s)
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
    "$bin_dir/$t" -max_total_time="$seconds" -timeout=20 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1
  local rc=$? end=$(date +%s)
  local execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" | grep -o '[0-9]*$' | tail -1)
  local status=ok
  [ $rc -ne 0 ] && status="FAILED (rc $rc, see $dir/log and $dir/artifacts/)"
  printf '%-16s %6ss %12s execs  %s\n' "$t" "$((end - start))" "${execs:-?}" "$status" >"$dir/summary"
  return $rc
}

failed=0
for t in "${targets[@]}"; do
  rm -f "$work/$t/summary"
  if [ ! -x "$bin_dir/$t" ]; then echo "$t: not built" >&2; failed=1; continue; fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_one "$t" &
done
wait

printf '%-16s %7s %12s        %s\n' target time executions result
for t in "${targets[@]}"; do
  if [ -f "$work/$t/summary" ]; then
    cat "$work/$t/summary"
    grep -q FAILED "$work/$t/summary" && failed=1
  fi
done
exit $failed
