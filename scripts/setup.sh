#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, then the real
# peers the tests start (tests/tools, with npm ci). Quiet and quick when
# everything is already there; safe to run any number of times.
#
#   scripts/setup.sh         what `make demo`, `make test` and `make release` need
#   scripts/setup.sh fuzz    that and the compiler of `make fuzz`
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
# The fuzz build's compiler: clang 16 with its runtime libraries (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer). Clang 14 cannot compile
# std::expected of libstdc++ 12 for types that are not trivial.
case "${1:-}" in
  "") ;;
  fuzz) packages+=(clang-16 libclang-rt-16-dev) ;;
  *) echo "usage: scripts/setup.sh [fuzz]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node and npm run the real peers. A machine that has both from elsewhere
# keeps them (Debian's npm would not install beside another node package).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq >/dev/null
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The real peers some tests start (tests/tools/package-lock.json), installed
# exactly as pinned, again whenever the lock file changes.
tools=$(cd "$(dirname "$0")/../tests/tools" && pwd)
if [ ! -f "$tools/node_modules/.package-lock.json" ] ||
   ! cmp -s "$tools/package-lock.json" "$tools/node_modules/.package-lock.json.src" 2>/dev/null; then
  echo "setup: npm ci in tests/tools" >&2
  (cd "$tools" && npm ci --no-fund --loglevel=error >/dev/null)
  cp "$tools/package-lock.json" "$tools/node_modules/.package-lock.json.src"
fi
