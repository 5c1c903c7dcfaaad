#!/bin/sh
# SPDX-License-Identifier: MIT
# Decodes many raw files with GNU parallel, one ortix process per file, on
# this machine or on several.  File names are read from standard input, one
# per line; the arguments after "--" are ortix options.
#
#   find photos -name '*.CRW' | tools/parallel_batch.sh -l jobs.log -- -w -q 3
#   ... | tools/parallel_batch.sh -S 8/host1,8/host2,: -l jobs.log -- -w
#
#   -j N       jobs per machine (default: one per core)
#   -S LOGINS  GNU parallel's --sshlogin: machines to run on (":" is this
#              one).  ortix must be installed there; each file is copied
#              over, its output copied back beside it and both removed there.
#   -l FILE    GNU parallel's --joblog: one line per file with its exit
#              value (column 7) and the command (the last column names the
#              file), for checking and for --resume
#   -p PATH    the ortix program (default: ortix on the PATH)
#   -n         print the outputs a remote machine sends back for each file
#              (as name suffixes, one line) and exit without running
#
# Each file's messages are written in the order of the names given.
#
# The exit status is GNU parallel's: 0 when every file succeeded, else the
# number of files that failed (at most 101).
set -e
jobs=100%
logins=""
joblog=""
program=ortix
show_returns=""
while getopts j:S:l:p:n flag; do
  case $flag in
  j) jobs=$OPTARG ;;
  S) logins=$OPTARG ;;
  l) joblog=$OPTARG ;;
  p) program=$OPTARG ;;
  n) show_returns=1 ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ "$1" = "--" ] && shift

# What a remote machine sends back: every output the options make, named
# as ortix names them.  The picture's format follows the last of -2, -3, -4
# and -T (a TIFF after -3 is 16-bit, and -3 after -T is a PSD again); -O and
# -P add the dump; -U drops the picture; -e writes only the preview; -i, -z
# and -c write no file here.  Grouped flags count letter by letter, and the
# values of the options that take them are skipped.
picture=".ppm"
dump=""
thumbnail=""
nothing=""
skip=0
for option in "$@"; do
  if [ "$skip" -gt 0 ]; then
    skip=$((skip - 1))
    continue
  fi
  case $option in
  --) break ;;
  -?*) ;;
  *) continue ;;
  esac
  letters=${option#-}
  while [ -n "$letters" ]; do
    letter=${letters%"${letters#?}"}
    letters=${letters#?}
    case $letter in
    2 | 4) [ "$picture" = ".tiff" ] || picture=".ppm" ;;
    3) picture=".psd" ;;
    T) picture=".tiff" ;;
    O | P) dump=".bin" ;;
    U) picture="" ;;
    e) thumbnail=".thumb.jpg .thumb.ppm" ;;
    i | z | c) nothing=1 ;;
    B) skip=$((skip + 2)) ;;
    r | l | b | k | t | q | J) skip=$((skip + 1)) ;;
    esac
  done
done
returns="$picture $dump"
[ -n "$thumbnail" ] && returns="$thumbnail"
[ -n "$nothing" ] && returns=""
# shellcheck disable=SC2086
set -f
returns=$(echo $returns)
set +f
if [ -n "$show_returns" ]; then
  echo "$returns"
  exit 0
fi
remote=""
if [ -n "$logins" ]; then
  remote="--sshlogin $logins --transferfile {} --cleanup"
  for extension in $returns; do remote="$remote --return {.}$extension"; done
fi

# "-J 1": parallel already runs one ortix per core.
# shellcheck disable=SC2086
exec parallel --will-cite --keep-order --halt never -j "$jobs" ${joblog:+--joblog "$joblog"} $remote \
  "$program" -J 1 "$@" {}
