#!/usr/bin/env bash
# Writes cmake/build_order.txt, the source folders whose compile steps the
# build declares first, longest first. Ninja 1.11 starts the steps that are
# ready in the order of its build file, and at the start of a clean build
# nearly every compile is ready: declared in folder name order, a unit of
# 30-40 s could start among the last and leave the other cores idle while it
# ends the build alone. Declared longest first, the short units fill in
# around the long ones.
#
# Each folder is ranked by its longest unit, as a share of all compile time
# in the same build, so that a sanitized test build and a demo build weigh
# alike. Run by hand on the folders of clean builds (ninja's log of each):
#
#   make demo && make test-build
#   bash bench/build_order.sh build/demo build/test
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${OUT:-cmake/build_order.txt}
[ $# -gt 0 ] || { echo "usage: bench/build_order.sh BUILD_FOLDER..." >&2; exit 2; }
for dir in "$@"; do
  [ -f "$dir/.ninja_log" ] || { echo "build_order: $dir has no ninja log" >&2; exit 1; }
done

ranked=$(
  for dir in "$@"; do
    # The last entry of each object (the log appends a line per build); a
    # step with several outputs logs them all with the same times.
    awk -F'\t' '
      NR > 1 && $4 ~ /\.o$/ { took[$4] = ($2 - $1) / 1000 }
      END {
        for (o in took) total += took[o]
        for (o in took) {
          i = index(o, "/CMakeFiles/")
          if (i <= 1) continue              # the top folder: zarncli itself
          folder = substr(o, 1, i - 1)
          sub(/^pkg\//, "", folder)
          printf "%.6f %s\n", took[o] / total, folder
        }
      }' "$dir/.ninja_log"
  done | sort -k2,2 -k1,1gr | awk '!seen[$2]++' | sort -k1,1gr -k2,2 | awk '{ print $2 }'
)

{
  echo "# Source folders declared first, the longest compile unit first; the"
  echo "# rest follow in name order. Made by bench/build_order.sh from the logs"
  echo "# of clean builds: a stale list costs build time, never correctness."
  echo "$ranked"
} >"$OUT"
echo "build_order: $(wc -l <<<"$ranked") folders written to $OUT" >&2
