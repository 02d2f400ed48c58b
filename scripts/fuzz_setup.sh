#!/usr/bin/env bash
# Installs the compiler of `make fuzz`: clang 16 with its runtime libraries
# (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer). Clang 14 cannot
# compile std::expected of libstdc++ 12 for types that are not trivial, so the
# fuzz build uses Debian's clang 16.
set -euo pipefail
exec bash "$(dirname "$0")/setup.sh" clang-16 libclang-rt-16-dev
