#!/bin/sh
# SPDX-License-Identifier: MIT
# Replays fuzz corpora through the command-line program with every option
# set, and reports each run
#   - that ends other than with status 0, 1 or 2 (a crash, a signal),
#   - that prints a sanitizer report (leaks included),
#   - that runs past the time limit (a hang),
#   - that fails (status 1) and leaves a file behind (a partial or
#     temporary output),
# and each input whose picture differs between one worker thread and several.
#
#   tools/replay_corpus.sh ORTIX_BINARY [CORPUS_DIR...]
#
# The corpora default to every whole-file corpus in build-fuzz/corpus (all but
# the decoder targets', whose inputs are configured decoder runs rather than
# files).  JOBS sets the processes run at once (default: the number of
# processors); TIME_LIMIT the seconds a run may take (default 20); SAMPLE=N
# replays N inputs chosen at random instead of all of them (for a sanitizer
# build, several times slower).  Each input runs with every option set, and
# once more to compare its picture made with one thread and with four.  The
# inputs run in random order, an input found in several corpora once;
# REPORT=FILE keeps the report as it grows (and FILE.done the inputs
# finished), so that a replay stopped early still tells what it covered;
# KEEP=DIR keeps the pictures that differ between thread counts; INPUTS=FILE
# replays the inputs listed in FILE; SETS=N gives each chunk only N of the
# option sets, in turn from one its first input chooses, when there is no
# time for all of them (each set then reaches about N in every 20 inputs).
# The
# exit status is 1 when any run was reported.
set -e
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  for dir in build-fuzz/corpus/*; do
    case $dir in *_decoder_fuzzer) continue ;; esac
    set -- "$@" "$dir"
  done
fi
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
-q 3 -4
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
if [ -n "${INPUTS:-}" ]; then
  cat "$INPUTS"
else
  find "$@" -type f
fi | awk -F/ '!seen[$NF]++' | shuf -n "${SAMPLE:-999999999}" >"$work/inputs"
sets=$(wc -l <"$work/options")
report=${REPORT:-$work/report}
: >"$report"
: >"$report.done"
per_chunk=${SETS:-$sets}
export bin work limit report KEEP sets per_chunk
# A chunk of inputs in a directory of its own.  Every option set runs over the
# whole chunk in one process (a file at a time); a chunk whose run ends badly
# runs again one input at a time, to name the input.  Then every input runs
# alone with the default options and one thread, which must leave nothing
# behind when it fails, and with four threads to standard output, which must
# give the same picture.
xargs -P "$jobs" -n "${CHUNK:-40}" sh -c '
  dir=$(mktemp -d "$work/run.XXXXXX")
  n=0
  for input in "$@"; do
    n=$((n + 1))
    cp "$input" "$dir/f$n.raw"
    echo "f$n.raw $input" >>"$dir/.map"
  done
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  # clean: removes what the runs wrote, reports a hidden file left behind.
  clean() {
    for f in "$dir"/.[!.]*; do
      case $f in "$dir/.map" | "$dir/.[!.]*") ;; *) echo "$1: left ${f##*/}"; rm -f "$f" ;; esac
    done
    for f in "$dir"/*; do
      case $f in *.raw) ;; *) rm -f "$f" ;; esac
    done
  }
  bad() {
    [ "$1" -gt 2 ] || { [ -s "$dir/.err" ] && grep -q "Sanitizer\|runtime error" "$dir/.err"; }
  }
  # SETS option sets per chunk, from one that the first input chooses.
  first=$(($(echo "$1" | cksum | cut -d" " -f1) % sets))
  k=0
  while read -r opts; do
    k=$((k + 1))
    [ $(((k - 1 - first + sets) % sets)) -lt "$per_chunk" ] || continue
    # shellcheck disable=SC2086
    (cd "$dir" && timeout "$((limit * 5))" "$bin" $opts -J 1 f*.raw >/dev/null 2>.err) && code=0 || code=$?
    if bad "$code"; then
      while read -r name input; do
        # shellcheck disable=SC2086
        (cd "$dir" && timeout "$limit" "$bin" $opts "$name" >/dev/null 2>.err) && code=0 || code=$?
        if bad "$code"; then
          echo "$input [$opts]: status $code"
          grep -m 3 "ERROR\|runtime error" "$dir/.err" || true
        fi
      done <"$dir/.map"
    fi
    rm -f "$dir/.err"
    clean "chunk of ${1} [$opts]"
  done <"$work/options"
  while read -r name input; do
    (cd "$dir" && ORTIX_THREADS=1 timeout "$limit" "$bin" "$name" >/dev/null 2>.err) && code=0 || code=$?
    bad "$code" && echo "$input []: status $code"
    out=""
    for f in "$dir/${name%.raw}".*; do
      [ "$f" = "$dir/$name" ] || [ ! -e "$f" ] || out="$out ${f##*/}"
    done
    [ "$code" -eq 1 ] && [ -n "$out" ] && echo "$input []: status 1 left$out"
    picture=$dir/${name%.raw}.ppm
    if [ "$code" -ne 1 ] && [ -f "$picture" ]; then
      (ORTIX_THREADS=4 timeout "$limit" "$bin" -c "$dir/$name" >"$dir/.four" 2>/dev/null) &&
        code=0 || code=$?
      if bad "$code"; then
        echo "$input [-c]: status $code"
      elif ! cmp -s "$dir/.four" "$picture"; then
        echo "$input [-c]: pictures differ between 1 and 4 threads (status $code)"
        if [ -n "${KEEP:-}" ]; then
          cp "$picture" "$KEEP/${input##*/}.one.ppm"
          cp "$dir/.four" "$KEEP/${input##*/}.four.ppm"
        fi
      fi
      rm -f "$dir/.four"
    fi
    rm -f "$dir/.err"
    clean "$input []"
    echo "$input" >>"$report.done"
  done <"$dir/.map"
  rm -rf "$dir"
' sh <"$work/inputs" >>"$report"
runs=$(($(wc -l <"$work/inputs") * (per_chunk + 2)))
found=$(grep -c "]: " "$report" || true)
cat "$report"
[ -n "${REPORT:-}" ] || rm -f "$report.done"
echo "replayed $(wc -l <"$work/inputs") inputs with $per_chunk of $sets option sets each and a thread check ($runs runs): $found reported"
[ "$found" -eq 0 ]
