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
)
# Other callers name their own packages (scripts/fuzz_setup.sh).
if [ $# -gt 0 ]; then packages=("$@"); fi

# The independent readers the tests check our files against (tests/tools),
# pinned by its package-lock.json; skipped where node is not installed, and
# the tests that need them then say so.
install_test_tools() {
  local dir
  dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/tools"
  if command -v npm >/dev/null 2>&1 && [ -f "$dir/package-lock.json" ] && [ ! -d "$dir/node_modules/smol-toml" ]; then
    (cd "$dir" && npm ci --no-fund --loglevel=error >/dev/null)
  fi
}
if [ $# -eq 0 ]; then trap install_test_tools EXIT; fi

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
