#!/bin/sh
# Replays fuzz corpora through the command-line program with every option
# set, one process per input and option set, and reports each run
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
if [ -n "${SAMPLE:-}" ]; then
  find "$@" -type f | shuf -n "$SAMPLE" >"$work/inputs"
else
  find "$@" -type f >"$work/inputs"
fi
export bin work limit
# One input with every option set, in a directory of its own.
xargs -P "$jobs" -I{} sh -c '
  input=$1
  dir=$(mktemp -d "$work/run.XXXXXX")
  cp "$input" "$dir/in.raw"
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  while read -r opts; do
    # shellcheck disable=SC2086
    timeout "$limit" "$bin" $opts "$dir/in.raw" >/dev/null 2>"$dir/err" && code=0 || code=$?
    if [ "$code" -gt 2 ] || { [ -s "$dir/err" ] && grep -q "Sanitizer\|runtime error" "$dir/err"; }; then
      echo "$input [$opts]: status $code"
      grep -m 3 "ERROR\|runtime error" "$dir/err" || true
    fi
    left=""
    for f in "$dir"/* "$dir"/.[!.]*; do
      case $f in "$dir/in.raw" | "$dir/err" | "$dir/.[!.]*") ;; *) left="$left ${f##*/}" ;; esac
    done
    if [ -n "$left" ]; then
      [ "$code" -eq 1 ] && echo "$input [$opts]: status 1 left$left"
      rm -f "$dir"/* "$dir"/.[!.]* 2>/dev/null || true
      cp "$input" "$dir/in.raw"
    fi
  done <"$work/options"
  # The same picture whatever the number of worker threads.
  ORTIX_THREADS=1 timeout "$limit" "$bin" -c "$dir/in.raw" 2>/dev/null | cksum >"$dir/one" || true
  ORTIX_THREADS=4 timeout "$limit" "$bin" -c "$dir/in.raw" 2>/dev/null | cksum >"$dir/four" || true
  cmp -s "$dir/one" "$dir/four" || echo "$input [-c]: pictures differ between 1 and 4 threads"
  rm -rf "$dir"
' sh {} <"$work/inputs" >"$work/report"
runs=$(($(wc -l <"$work/inputs") * ($(wc -l <"$work/options") + 2)))
found=$(grep -c "]: " "$work/report" || true)
cat "$work/report"
echo "replayed $(wc -l <"$work/inputs") inputs with $(wc -l <"$work/options") option sets and a thread check ($runs runs): $found reported"
[ "$found" -eq 0 ]
