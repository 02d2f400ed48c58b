#!/usr/bin/env bash
# `zarncli models list` answered from the model cache, against jq reading the
# same two files, timed in one run on this machine:
#   zarncli models list     reads a 5 MB metadata file and a 2 MB catalog,
#                           filters, sorts, enriches and prints every row
#                           (no page asked for: all 3451, about 2.8 MB)
#   jq . meta catalog       parses and prints both files
#   python3 json.load       parses both files
# The ratios are printed at the end (goal: at most 150 ms, and faster than
# Python's json.load). Run by hand, never by CI; bench/compare.sh prints the
# same comparisons beside the others.
#
#   bash bench/models_list.sh                 # builds the release binary (make release)
#   ZARNCLI_BIN=path/to/zarncli RUNS=30 bash bench/models_list.sh
#
# The cache is fresh for the whole run (ZARNCLI_MODEL_CACHE_TTL=1000h), so no
# request leaves the machine and no background refresh starts; the gateway
# points at a closed loopback port to make sure of it.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-20}
JOBS=${JOBS:-3}
if [[ -z "${ZARNCLI_BIN:-}" ]]; then
  make release JOBS="$JOBS" >/dev/null 2>&1 || make release JOBS="$JOBS"
fi
BIN=$(realpath "${ZARNCLI_BIN:-build/release/zarncli}")
command -v jq >/dev/null || { echo "jq is needed for the baseline (apt-get install jq)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" CI=true ZARN_API_KEY=bench-key ZARNCLI_MODEL_CACHE_TTL=1000h
export ZARN_OPENKEL_HOST=http://127.0.0.1:9
cache="$HOME/.zarncli/cache/default/cn-beijing/default"
mkdir -p "$cache"

python3 bench/model_cache.py "$cache"
meta="$cache/zarnmodels-meta.json"
catalog="$cache/foundation-models.json"
printf 'metadata %s bytes, catalog %s bytes\n' "$(stat -c %s "$meta")" "$(stat -c %s "$catalog")"

# A cached answer must not touch the network: check once before timing.
"$BIN" models list >/dev/null
list_cmd="$BIN models list"
jq_cmd="jq . $meta $catalog"
cat >"$work/load.py" <<'PY'
import json, sys
for f in sys.argv[1:]:
    json.load(open(f))
PY
# The interpreter itself, not a version manager's shim in front of it.
py_cmd="$(python3 -c 'import sys; print(sys.executable)') $work/load.py $meta $catalog"

if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 2 --runs "$RUNS" --export-json "$work/times.json" "$list_cmd" "$jq_cmd" "$py_cmd" >/dev/null
  read -r list_ms jq_ms py_ms < <(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(r[0]["mean"] * 1000, r[1]["mean"] * 1000, r[2]["mean"] * 1000)' "$work/times.json")
else
  t() { local s e; s=$(date +%s%N); for ((n = 0; n < RUNS; n++)); do $1 >/dev/null; done; e=$(date +%s%N); echo $(((e - s) / RUNS / 1000000)); }
  list_ms=$(t "$list_cmd")
  jq_ms=$(t "$jq_cmd")
  py_ms=$(t "$py_cmd")
fi
python3 -c 'import sys; l, j, p = map(float, sys.argv[1:]); print(f"models list {l:.1f} ms   jq {j:.1f} ms   ratio {l / j:.2f}x   json.load {p:.1f} ms   ratio {l / p:.2f}x")' "$list_ms" "$jq_ms" "$py_ms"
