#!/usr/bin/env bash
# `zarncli models list` answered from the model cache, against jq reading the
# same two files, timed in one run on this machine:
#   zarncli models list     reads a 5 MB metadata file and a 2 MB catalog,
#                           filters, pages, enriches and prints page 1
#   jq . meta catalog       parses and prints both files
# The ratio is printed at the end. Run by hand, never by CI.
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

# Files of the sizes a large account sees: every version of every model in the
# metadata (about 5 MB), one row per model in the catalog (about 2 MB).
python3 - "$cache" <<'PY'
import json, sys
cache = sys.argv[1]
meta, catalog = [], []
meta_bytes = catalog_bytes = 0
i = 0
while meta_bytes < 5_000_000 or catalog_bytes < 2_000_000:
    name = f"bench-model-{i:05d}"
    if catalog_bytes < 2_000_000:
        row = {"AccessType": "Public", "CreateTime": f"2025-{1 + i % 12:02d}-01T00:00:00Z",
               "Description": "A model for benchmarks " * 4, "DisplayDescription": "", "DisplayName": name.upper(),
               "FeaturedImage": {"BucketName": "b", "ObjectKey": f"k/{i}.png", "Url": ""},
               "FoundationModelTag": {"TaskTypes": ["TextGeneration" if i % 3 else "TextToImage"],
                                      "CustomizedTags": ["tag"], "Domains": ["nlp"]},
               "Introduction": "", "Name": name, "PrimaryVersion": "250615", "ProjectName": "",
               "ResourceOrigin": "Official", "ShortName": "", "UpdateTime": f"2026-01-{1 + i % 28:02d}T00:00:00Z",
               "VendorName": "Bench"}
        catalog.append(row)
        catalog_bytes += len(json.dumps(row, separators=(",", ":"))) + 1
    for v in range(4 if meta_bytes < 5_000_000 else 0):
        item = {"Id": f"{name}-2025061{v}000000", "Name": name, "Version": f"25061{v}", "Status": "Active",
                "PrimaryVersion": v == 3,
                "ModelMetaDatas": [{"Key": "context_window", "Data": ["131072"]},
                                   {"Key": "max_completion_tokens", "Data": ["32768"]},
                                   {"Key": "input_modalities", "Data": ["text", "image"]},
                                   {"Key": "thinking.support", "Data": ["true"]},
                                   {"Key": "supported_params", "Data": [
                                       "[{\"name\":\"temperature\",\"support\":true,\"type\":\"float\",\"required\":false}]"]}]}
        meta.append(item)
        meta_bytes += len(json.dumps(item, separators=(",", ":"))) + 1
    i += 1
json.dump(meta, open(f"{cache}/zarnmodels-meta.json", "w"), separators=(",", ":"))
json.dump(catalog, open(f"{cache}/foundation-models.json", "w"), separators=(",", ":"))
PY
meta="$cache/zarnmodels-meta.json"
catalog="$cache/foundation-models.json"
printf 'metadata %s bytes, catalog %s bytes\n' "$(stat -c %s "$meta")" "$(stat -c %s "$catalog")"

# A cached answer must not touch the network: check once before timing.
"$BIN" models list >/dev/null
list_cmd="$BIN models list"
jq_cmd="jq . $meta $catalog"

if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 2 --runs "$RUNS" --export-json "$work/times.json" "$list_cmd" "$jq_cmd" >/dev/null
  read -r list_ms jq_ms < <(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(r[0]["mean"] * 1000, r[1]["mean"] * 1000)' "$work/times.json")
else
  t() { local s e; s=$(date +%s%N); for ((n = 0; n < RUNS; n++)); do $1 >/dev/null; done; e=$(date +%s%N); echo $(((e - s) / RUNS / 1000000)); }
  list_ms=$(t "$list_cmd")
  jq_ms=$(t "$jq_cmd")
fi
python3 -c 'import sys; l, j = map(float, sys.argv[1:]); print(f"models list {l:.1f} ms   jq {j:.1f} ms   ratio {l / j:.2f}x")' "$list_ms" "$jq_ms"
