#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds ortix under ThreadSanitizer in build-tsan and runs tests there.
#   tools/tsan.sh [CTEST-REGEX] [-- ORTIX-ARGS...]
# With a regex, runs the matching tests (default: the driver, batch and
# output tests); with "--", runs build-tsan/ortix with the arguments that
# follow instead (for example a -J 4 batch).  Reports go to standard error;
# the exit status is non-zero when ThreadSanitizer reported a race.
# For developers: not part of CI (the build and the runs are several times
# slower than the plain ones).
set -e
cd "$(dirname "$0")/.."
dir=build-tsan
jobs=${ORTIX_JOBS:-4}
cmake -S . -B "$dir" -G Ninja -DORTIX_WERROR=ON -DORTIX_TESTS=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$dir" -j "$jobs"
# A race ends the run with status 66 after its report.
TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS}"
export TSAN_OPTIONS
if [ "$1" = "--" ]; then
  shift
  exec "$dir/ortix" "$@"
fi
regex=${1:-'^(Batch|Options|OutputFile|OutputSafety|Driver|Pipeline|NoOverwrite|Report|TiffOption)\.'}
ctest --test-dir "$dir" --output-on-failure -j "$jobs" -R "$regex"
