#!/bin/sh
# Replays fuzz corpora through the command-line program with every option
# set, one process per input and option set, and reports each run that ends
# other than with status 0, 1 or 2, that prints a sanitizer report, or that
# runs past the time limit.
#
#   tools/replay_corpus.sh ORTIX_BINARY [CORPUS_DIR...]
#
# ORTIX_BINARY is best a sanitizer build (build-asan/ortix).  The corpora
# default to build-fuzz/corpus/*.  JOBS sets the processes run at once
# (default: the number of processors); TIME_LIMIT the seconds a run may take
# (default 20).  The exit status is 1 when any run was reported.
set -e
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- build-fuzz/corpus/*
jobs=${JOBS:-$(nproc)}
limit=${TIME_LIMIT:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Option sets: every option at least once, the writers, the demosaics, the
# modes that stop early and the stages that only some options reach.
cat >"$work/options" <<'OPTIONS'
-i -v
-z -i
-v
-q 0 -w
-q 1 -a
-q 2 -f
-h -n
-d -m
-B 2 10 -b 2
-j -s
-M -k 10 -r 1.5 -l 0.5
-t 5 -O
-t 6 -P -U
-3
-4 -t 3
-T
-T -4
-e
-c
OPTIONS
find "$@" -type f >"$work/inputs"
export bin work limit
# One input with every option set, in a directory of its own.
xargs -P "$jobs" -I{} sh -c '
  input=$1
  dir=$(mktemp -d "$work/run.XXXXXX")
  cp "$input" "$dir/in.raw"
  while read -r opts; do
    # shellcheck disable=SC2086
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      timeout "$limit" "$bin" $opts "$dir/in.raw" >/dev/null 2>"$dir/err" && code=0 || code=$?
    if [ "$code" -gt 2 ] || grep -q "Sanitizer\|runtime error" "$dir/err"; then
      echo "$input [$opts]: status $code"
      grep -m 3 "ERROR\|runtime error" "$dir/err" || true
    fi
    rm -f "$dir"/in.ppm "$dir"/in.psd "$dir"/in.tiff "$dir"/in.bin "$dir"/in.thumb.*
  done <"$work/options"
  rm -rf "$dir"
' sh {} <"$work/inputs" >"$work/report"
runs=$(($(wc -l <"$work/inputs") * $(wc -l <"$work/options")))
found=$(grep -c "status" "$work/report" || true)
cat "$work/report"
echo "replayed $(wc -l <"$work/inputs") inputs with $(wc -l <"$work/options") option sets ($runs runs): $found reported"
[ "$found" -eq 0 ]
