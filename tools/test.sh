#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds ortix with warnings as errors and runs the whole test suite.
# With ORTIX_SANITIZE=1 it builds under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan instead.
set -e
cd "$(dirname "$0")/.."
tools/deps.sh
dir=build
flags="-DORTIX_WERROR=ON -DORTIX_TESTS=ON"
if [ -n "$ORTIX_SANITIZE" ]; then
  dir=build-asan
  flags="$flags -DORTIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo"
fi
cmake -S . -B "$dir" -G Ninja $flags >/dev/null
cmake --build "$dir"
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
