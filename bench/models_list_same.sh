#!/usr/bin/env bash
# `zarncli models list` from the model cache, run by two builds on the same
# caches and options: stdout, stderr, exit code and the cache files left
# behind must be the same bytes. For checking a change to the cache reader or
# the listing by hand; never run by CI.
#
#   OLD=path/to/old/zarncli NEW=path/to/new/zarncli bash bench/models_list_same.sh
#
# The caches: the benchmark's large one, and small odd ones (broken text,
# wrong types, escaped and repeated keys, other cases, nulls, versions
# without a context window, non-ASCII text, HTML characters and empty
# nested records). The gateway points at a closed
# loopback port, so a cache that is dropped ends in the same failed fetch.
set -euo pipefail
cd "$(dirname "$0")/.."
OLD=$(realpath "${OLD:?the old zarncli}")
NEW=$(realpath "${NEW:?the new zarncli}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CI=true ZARN_API_KEY=bench-key ZARNCLI_MODEL_CACHE_TTL=1000h ZARN_OPENKEL_HOST=http://127.0.0.1:9
rel=.zarncli/cache/default/cn-beijing/default

# Odd caches: name, metadata text, catalog text.
odd() {
  local dir="$work/caches/$1"
  mkdir -p "$dir"
  printf '%s' "$2" >"$dir/zarnmodels-meta.json"
  printf '%s' "$3" >"$dir/foundation-models.json"
}
mkdir -p "$work/caches/large"
python3 bench/model_cache.py "$work/caches/large" >/dev/null
row='{"Name":"m1","DisplayName":"M1","CreateTime":"2025-01-01T00:00:00Z","UpdateTime":"2025-02-01T00:00:00Z","FoundationModelTag":{"TaskTypes":["TextGeneration"]}}'
meta='{"Id":"m1-20250101000000","Name":"m1","Version":"1","ModelMetaDatas":[{"Key":"context_window","Data":["4096"]},{"Key":"supported_params","Data":["[{\"name\":\"temperature\",\"support\":true}]"]}]}'
odd plain "[$meta]" "[$row]"
odd broken_meta '[{"Id":' "[$row]"
odd broken_catalog "[$meta]" '[{"Name":"m1",'
odd wrong_type_meta '[{"Id":"x","Name":5}]' "[$row]"
odd wrong_type_catalog "[$meta]" '[{"Name":"m1","FoundationModelTag":{"RestrictOpenTimeStamp":1.5}}]'
odd escaped_keys '[{"I\u0064":"m1-20250101000000","N\u0061me":"m1","ModelMetaDatas":[{"K\u0065y":"context_window","Data":["8"]}]}]' \
  '[{"N\u0061me":"m1","Displ\u0061yName":"caf\u00e9 \ud83d\ude00 \"q\""}]'
odd repeated_keys '[{"Name":"x","Name":"m1","Id":"a-20240101000000","Id":"b-20250101000000"}]' \
  '[{"Name":5,"Name":"m1","DisplayName":"first","DisplayName":"second"}]'
odd other_case '[{"name":"m1","ID":"m1-20250101000000","modelmetadatas":[{"key":"context_window","data":["1"]}]}]' \
  '[{"NAME":"m1","name":"lower","displayname":"d","foundationmodeltag":{"tasktypes":["TextToImage"]}}]'
odd nulls '[null,{"Name":"m1","ModelMetaDatas":null,"Features":null}]' '[null,{"Name":"m1","Tags":null,"FeaturedImage":null}]'
odd windows '[{"Id":"m1-20260101000000","Name":"m1"},{"Id":"m1-20240101000000","Name":"m1","ModelMetaDatas":[{"Key":"context_window","Data":["2"]}]},{"Id":"m1-20250101000000","Name":"m1","ModelMetaDatas":[{"Key":"context_window","Data":["3"]}]},{"Id":"","Name":""}]' "[$row]"
odd not_arrays '{"Name":"m1"}' '{"Name":"m1"}'
odd empty '[]' '[]'
odd spaces " [ $meta , null ] " "  [ $row ]  "
odd non_ascii "[$meta]" '[{"Name":"m1","DisplayName":"模型 é \u2028 \u0001","Description":"\ud800 lone"}]'
odd html "[$meta]" '[{"Name":"m1","Description":"<b>a & b</b> \u2029 \t\\","FeaturedImage":{},"FoundationModelTag":{}}]'
odd bad_utf8 "[$meta]" "$(printf '[{"Name":"m1","DisplayName":"bad \xff\xfe byte"}]')"

options=(
  ""
  "--page-size 7"
  "--page-size 5 --page-number 3"
  "--name 00012"
  "--name M1"
  "--modality image"
  "--modality text --sort-by Name --sort-order Desc"
  "--sort-by update_time --sort-order asc"
  "--sort-by nothing"
  "--transform Items.0"
  "--format yaml"
  "--format pretty"
  "--format jsonl"
)

run() { # binary, cache, options, out prefix
  local home="$work/home"
  rm -rf "$home"
  mkdir -p "$home/$rel"
  cp "$work/caches/$2"/* "$home/$rel/"
  set +e
  # shellcheck disable=SC2086
  HOME="$home" "$1" models list $3 >"$4.out" 2>"$4.err"
  echo $? >"$4.rc"
  set -e
  (cd "$home/$rel" && for f in *; do printf '%s ' "$f"; sha256sum <"$f"; done) >"$4.files"
}

same=0
differ=0
for cache in "$work"/caches/*; do
  cache=$(basename "$cache")
  for opts in "${options[@]}"; do
    run "$OLD" "$cache" "$opts" "$work/old"
    run "$NEW" "$cache" "$opts" "$work/new"
    if cmp -s "$work/old.out" "$work/new.out" && cmp -s "$work/old.err" "$work/new.err" &&
      cmp -s "$work/old.rc" "$work/new.rc" && cmp -s "$work/old.files" "$work/new.files"; then
      same=$((same + 1))
    else
      differ=$((differ + 1))
      echo "differs: cache $cache, options '$opts'"
    fi
  done
done
echo "$same same, $differ differ"
[[ $differ -eq 0 ]]
