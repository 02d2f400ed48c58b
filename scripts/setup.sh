#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, or the packages
# named as arguments. Quiet and quick when everything is already there; safe
# to run any number of times.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libyaml-cpp-dev libyaml-dev
  libtomlplusplus-dev libprotobuf-dev protobuf-compiler
  zlib1g-dev uuid-dev libre2-dev libfmt-dev
  libcpp-httplib-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  tzdata openssl python3 python3-yaml
  lld  # the release link places what a start touches side by side
)
# Other callers name their own packages (scripts/fuzz_setup.sh).
named=$#
if [ $# -gt 0 ]; then packages=("$@"); fi

# The real peers some tests start (tests/tools/package-lock.json), installed
# exactly as pinned when node is there; without it those tests skip.
if [ "$named" -eq 0 ] && command -v npm >/dev/null; then
  tools=$(cd "$(dirname "$0")/../tests/tools" && pwd)
  if [ ! -f "$tools/node_modules/.package-lock.json" ] ||
     ! cmp -s "$tools/package-lock.json" "$tools/node_modules/.package-lock.json.src" 2>/dev/null; then
    echo "setup: npm ci in tests/tools" >&2
    (cd "$tools" && npm ci --no-fund --loglevel=error >/dev/null) &&
      cp "$tools/package-lock.json" "$tools/node_modules/.package-lock.json.src"
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
