#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds ortix under ThreadSanitizer in build-tsan and runs tests there.
#   tools/tsan.sh [CTEST-REGEX]
#   tools/tsan.sh -- ORTIX-ARGS...
#   tools/tsan.sh --samples [DIR]
# With a regex, runs the matching tests (default: the driver, batch and
# output tests; "." for the whole suite); with "--", runs build-tsan/ortix
# with the arguments that follow (for example a -J 4 batch); with
# --samples, decodes every file of the sample folder (default
# ../shared/samples) in one -J 4 batch for each option set below, in a
# temporary directory.  The tests and the batches write every report, of
# any process (the tests start ortix too), to build-tsan/tsan-reports and
# print them at the end; the exit status is 66 when there was one.
# For developers: not part of CI (the build and the runs are several times
# slower than the plain ones).
#
# Last whole run, on cores 2-14 of the 15-core machine shared with other
# builds, ORTIX_JOBS=4: the build 3 minutes; the 704 tests outside Samples/
# 10 minutes, the 192 Samples/ tests 43 minutes; --samples (64 files, ten
# option sets; 27 of the files decode) 38 minutes.  ThreadSanitizer reported
# nothing.  A process decoding the 19 MP Nikon Z 9 sample takes 2 GB here
# (460 MB in the plain build): where memory is short the kernel ends it
# (status 137, or "ended by signal 9" in the damaged-sample sweep), which is
# no report.  Run such a test again alone: the Z 9 golden test then takes
# 2 minutes and the Z 9 damaged-sample sweep 10, and both pass.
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

reports=$PWD/$dir/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
TSAN_OPTIONS="$TSAN_OPTIONS log_path=$reports/report"
status=0
if [ "$1" = "--samples" ]; then
  samples=${2:-../shared/samples}
  program=$PWD/$dir/ortix
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  for f in "$samples"/*; do
    [ "$(basename "$f")" = MANIFEST.tsv ] || ln -s "$(cd "$(dirname "$f")" && pwd)/$(basename "$f")" "$work/"
  done
  names=$(cd "$work" && ls)
  # The option sets, "-" for the defaults.
  for opts in - "-q 0" "-q 1" "-h" "-T" "-3" "-4" "-e" "-w -B 2 4" "-f -q 3"; do
    [ "$opts" = - ] && opts=""
    # The outputs are written beside the links, in the work directory.
    run=0
    (cd "$work" && "$program" -J 4 $opts -- $names) >/dev/null 2>"$work/messages" || run=$?
    echo "ortix -J 4 $opts: $(echo "$names" | wc -l) files, status $run," \
      "$(find "$work" -maxdepth 1 -type f ! -name messages | wc -l) outputs," \
      "$(wc -l <"$work/messages") message lines"
    find "$work" -maxdepth 1 -type f -delete
  done
else
  regex=${1:-'^(Batch|Options|OutputFile|OutputSafety|Driver|Pipeline|NoOverwrite|Report|TiffOption)\.'}
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -R "$regex" || status=$?
fi
if [ -n "$(ls "$reports")" ]; then
  cat "$reports"/* >&2
  echo "ThreadSanitizer reported races in $(ls "$reports" | wc -l) processes" >&2
  exit 66
fi
exit "$status"
