#!/bin/sh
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
while getopts j:S:l:p: flag; do
  case $flag in
  j) jobs=$OPTARG ;;
  S) logins=$OPTARG ;;
  l) joblog=$OPTARG ;;
  p) program=$OPTARG ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ "$1" = "--" ] && shift

# What a remote machine sends back: the output's name follows the options
# as ortix names it.
returns=".ppm"
for option in "$@"; do
  case $option in
  -3*) returns=".psd" ;;
  -2* | -4*) returns=".ppm" ;;
  esac
done
for option in "$@"; do
  case $option in
  -O* | -P*) returns=".bin" ;;
  -e*) returns=".thumb.jpg .thumb.ppm" ;;
  -i* | -z* | -c* | -U*) returns="" ;;
  esac
done
remote=""
if [ -n "$logins" ]; then
  remote="--sshlogin $logins --transferfile {} --cleanup"
  for extension in $returns; do remote="$remote --return {.}$extension"; done
fi

# "-J 1": parallel already runs one ortix per core.
# shellcheck disable=SC2086
exec parallel --will-cite --keep-order --halt never -j "$jobs" ${joblog:+--joblog "$joblog"} $remote \
  "$program" -J 1 "$@" {}
