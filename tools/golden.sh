#!/bin/sh
# SPDX-License-Identifier: MIT
# Rewrites the golden output table, tests/golden/outputs.tsv, from the
# current build and prints every entry that changed, appeared or went away.
#
#   tools/golden.sh [-n] [-j JOBS] [BUILD_DIR]
#   tools/golden.sh -f [-j JOBS] [BUILD_DIR]
#
# Every sample in ../shared/samples (or $ORTIX_SAMPLES) is run with every
# option set of tests/golden/options.txt, each run in a directory of its own
# holding a link to the sample; a row is written for every file the run
# leaves there.  A sample whose default run writes nothing gets that one row,
# with its exit status and no output.  With -n the table is left as it is
# and the status is 1 when anything differs.  BUILD_DIR defaults to build.
#
# Table columns: sample, options ("-" for none), exit status, output (the
# output's name less the sample's stem, "-" for none), size, SHA-256.
set -e
LC_ALL=C
export LC_ALL
root=$(cd "$(dirname "$0")/.." && pwd)
table="$root/tests/golden/outputs.tsv"
options="$root/tests/golden/options.txt"
samples=${ORTIX_SAMPLES:-$root/../shared/samples}

# One run, "--case BIN WORK NUMBER SAMPLE OPTIONS": writes its rows to
# WORK/part.NUMBER.
if [ "$1" = "--case" ]; then
  bin=$2 work=$3 number=$4 name=$5 opts=$6
  dir=$(mktemp -d "$work/run.XXXXXX")
  ln -s "$samples/$name" "$dir/$name"
  set -f
  # shellcheck disable=SC2086
  if [ "$opts" = "-" ]; then set --; else set -- $opts; fi
  set +f
  status=0
  (cd "$dir" && exec "$bin" "$@" "$name" >/dev/null 2>&1) || status=$?
  stem=${name%.*}
  rows="$dir/.rows"
  : >"$rows"
  for out in "$dir"/*; do
    if [ ! -f "$out" ] || [ -L "$out" ]; then continue; fi
    file=$(basename "$out")
    size=$(wc -c <"$out" | tr -d ' ')
    sum=$(sha256sum "$out" | cut -d' ' -f1)
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$opts" "$status" "${file#"$stem"}" "$size" "$sum" >>"$rows"
  done
  [ -s "$rows" ] || printf '%s\t%s\t%s\t-\t-\t-\n' "$name" "$opts" "$status" >"$rows"
  mv "$rows" "$work/part.$number"
  rm -rf "$dir"
  exit 0
fi

# The figures of one sample, "--figures BIN WORK NUMBER SAMPLE".
if [ "$1" = "--figures" ]; then
  bin=$2 work=$3 number=$4 name=$5
  tool="$root/tools/compare_preview.py"
  dir=$(mktemp -d "$work/run.XXXXXX")
  ln -s "$samples/$name" "$dir/$name"
  stem=${name%.*}
  rows="$dir/.rows"
  cd "$dir"
  for opts in - -w; do
    if [ "$opts" = - ]; then "$bin" "$name" 2>/dev/null || true; else "$bin" "$opts" "$name" 2>/dev/null || true; fi
    line=$("$tool" "$name" "$stem.ppm" 2>&1) || true
    printf '%s\tpreview %s\t%s\n' "$name" "$opts" "$line" >>"$rows"
  done
  # A picture written from incomplete data (status 2) counts as written.
  "$bin" -4 "$name" 2>/dev/null || true
  if [ -f "$stem.ppm" ]; then mv "$stem.ppm" "$stem.16.ppm"; fi
  "$bin" -3 "$name" 2>/dev/null || true
  "$bin" "$name" 2>/dev/null || true
  line=$("$tool" --stats "$stem.ppm" --linear "$stem.16.ppm" --psd "$stem.psd" 2>&1) || true
  printf '%s\tstats -\t%s\n' "$name" "$line" >>"$rows"
  mv "$rows" "$work/part.$number"
  cd /
  rm -rf "$dir"
  exit 0
fi

check_only=""
figures=""
jobs=$(nproc 2>/dev/null || echo 2)
while getopts fnj: flag; do
  case $flag in
  f) figures=1 ;;
  n) check_only=1 ;;
  j) jobs=$OPTARG ;;
  *)
    echo "usage: tools/golden.sh [-f | -n] [-j JOBS] [BUILD_DIR]" >&2
    exit 2
    ;;
  esac
done
shift $((OPTIND - 1))
build=${1:-build}
case $build in /*) ;; *) build="$root/$build" ;; esac
bin="$build/ortix"
[ -x "$bin" ] || { echo "no program at $bin: build first" >&2; exit 2; }
[ -d "$samples" ] || { echo "no samples at $samples" >&2; exit 2; }
samples=$(cd "$samples" && pwd)
export samples

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
grep -v '^#' "$options" | sed '/^[[:space:]]*$/d' >"$work/options"

# Runs the "sample<TAB>options" lines of $1 side by side (as --case, or as
# $2) and prints their rows in the order of the lines.
run_all() {
  awk -F '\t' '{ printf "%d\t%s\t%s\n", NR, $1, $2 }' "$1" >"$work/jobs"
  tr '\n' '\0' <"$work/jobs" |
    xargs -0 -P "$jobs" -I{} sh -c \
      'IFS="	"; set -f; set -- $1; "$0" "$mode" "$bin" "$work" "$1" "$2" "$3"' "$0" {}
  n=$(wc -l <"$1")
  i=1
  while [ "$i" -le "$n" ]; do
    cat "$work/part.$i"
    rm -f "$work/part.$i"
    i=$((i + 1))
  done
}
mode=--case
export bin work mode

if [ -n "$figures" ]; then
  mode=--figures
  grep -v '^#' "$table" | awk -F '\t' '$2 == "-" && $4 != "-" { print $1 }' >"$work/decodable"
  out="$root/tests/golden/figures.tsv"
  {
    echo "# Verification figures: written by tools/golden.sh -f from the current build;"
    echo "# what they show is in tests/golden/VERIFIED.md."
    printf '# sample\tcheck\tfigures\n'
    run_all "$work/decodable"
  } >"$out"
  echo "wrote ${out#"$root"/}"
  exit 0
fi

# The default runs decide which samples take the other option sets.
first=$(head -n 1 "$work/options")
for path in "$samples"/*; do
  case $path in *.tsv) continue ;; esac
  if [ -f "$path" ]; then printf '%s\t%s\n' "$(basename "$path")" "$first"; fi
done >"$work/first"
run_all "$work/first" >"$work/first.rows"
awk -F '\t' '$4 != "-" { print $1 }' "$work/first.rows" | uniq >"$work/decodable"
tail -n +2 "$work/options" >"$work/rest"
awk 'NR == FNR { o[++n] = $0; next } { for (i = 1; i <= n; i++) print $0 "\t" o[i] }' \
  "$work/rest" "$work/decodable" >"$work/more"
run_all "$work/more" >"$work/more.rows"

new="$work/outputs.tsv"
{
  echo "# Golden outputs: written by tools/golden.sh, checked by tests/golden_outputs_test.cpp;"
  echo "# how each was verified is in tests/golden/VERIFIED.md."
  printf '# sample\toptions\tstatus\toutput\tsize\tsha256\n'
  # Sample by sample, in the order of the option list.
  awk -F '\t' 'NR == FNR { rank[$0] = FNR; next }
    { printf "%s\t%06d\t%06d\t%s\n", $1, rank[$2], FNR, $0 }' \
    "$work/options" "$work/first.rows" "$work/more.rows" |
    sort -t '	' -k1,1 -k2,2 -k3,3 | cut -f 4-
} >"$new"

# What changed, keyed by sample, options and output.
old="$table"
[ -f "$old" ] || old=/dev/null
changes=$(awk -F '\t' '
  /^#/ { next }
  FILENAME == old { was[$1 "\t" $2 "\t" $4] = $3 "\t" $5 "\t" $6; next }
  { key = $1 "\t" $2 "\t" $4; now = $3 "\t" $5 "\t" $6
    if (!(key in was)) print "new:     " key "\t" now
    else if (was[key] != now) print "changed: " key "\t" was[key] " -> " now
    seen[key] = 1 }
  END { for (k in was) if (!(k in seen)) print "gone:    " k "\t" was[k] }' old="$old" "$old" "$new" |
  sort -k2)
rows=$(grep -vc '^#' "$new")
if [ -z "$changes" ]; then
  echo "golden outputs: $rows entries, none changed"
  exit 0
fi
echo "$changes"
echo "golden outputs: $rows entries, $(echo "$changes" | wc -l) differ"
if [ -n "$check_only" ]; then
  exit 1
fi
cp "$new" "$table"
echo "rewrote ${table#"$root"/}; explain the changes in tests/golden/VERIFIED.md"
