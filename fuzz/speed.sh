#!/bin/sh
# SPDX-License-Identifier: MIT
# Executions per second of two builds of the fuzz targets, side by side:
#   fuzz/speed.sh OLD_DIR NEW_DIR CORPORA [ROUNDS [TARGET...]]
# OLD_DIR and NEW_DIR hold the *_fuzzer binaries (build-fuzz of two trees),
# CORPORA one directory of inputs per target (a copy: nothing is written
# there).  Every input of a target's corpus is run ROUNDS times (default 2)
# by the old fuzzer on one core and by the new one on another at the same
# time, then again with the cores swapped; the figures are the means of the
# two, start-up included.  CORES="3 4" chooses the two cores.
set -e
old=$1 new=$2 corpora=$3 rounds=${4:-2}
[ -d "$old" ] && [ -d "$new" ] && [ -d "$corpora" ] || {
  echo "usage: $0 OLD_DIR NEW_DIR CORPORA [ROUNDS [TARGET...]]" >&2
  exit 2
}
shift 3
[ $# -gt 0 ] && shift
set -- ${*:-$(cd "$corpora" && ls)}
cores=${CORES:-3 4}
first=${cores%% *} second=${cores##* }
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
# seconds BIN CORE TARGET: wall time of one replay of the corpus.
seconds() {
  start=$(date +%s.%N)
  taskset -c "$2" "$1/$3" -runs="$rounds" -timeout=60 -rss_limit_mb=2048 \
    "$corpora/$3"/* >/dev/null 2>&1 || true
  echo "$start $(date +%s.%N)" | awk '{print $2 - $1}'
}
printf "%-32s %8s %8s %7s\n" target old/s new/s ratio
for t in "$@"; do
  [ -x "$old/$t" ] && [ -x "$new/$t" ] || continue
  n=$(ls "$corpora/$t" | wc -l)
  seconds "$old" "$first" "$t" >"$log/o1" & seconds "$new" "$second" "$t" >"$log/n1" & wait
  seconds "$new" "$first" "$t" >"$log/n2" & seconds "$old" "$second" "$t" >"$log/o2" & wait
  awk -v t="$t" -v runs=$((n * rounds)) '
    FNR == 1 { s[FILENAME] = $1 }
    END { o = runs / ((s[ARGV[1]] + s[ARGV[2]]) / 2); n = runs / ((s[ARGV[3]] + s[ARGV[4]]) / 2)
          printf "%-32s %8.0f %8.0f %6.2fx\n", t, o, n, n / o }' \
    "$log/o1" "$log/o2" "$log/n1" "$log/n2"
done
