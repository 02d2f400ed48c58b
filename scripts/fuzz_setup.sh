#!/usr/bin/env bash
# Installs the compiler of `make fuzz`: clang 16 with its runtime libraries
# (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer). Clang 14 cannot
# compile std::expected of libstdc++ 12 for non-trivial types, so the fuzz
# build uses Debian's clang 16. Quiet when everything is already there.
set -euo pipefail

packages=(clang-16 libclang-rt-16-dev)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "fuzz setup: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
