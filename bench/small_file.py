#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The fixed cost of a small file: one raw file against a bare start.

Copies the raw file into a temporary folder and times, run for run in turn,
`ortix FILE` against `ortix --version` of the same program (what the file
costs above starting the process), and with --vs the same file against
another build's program (the ratio new / old of the file alone).  Each run
writes its picture beside the copy; with --fresh the previous picture is
removed before each run (outside the timing), so that the output is
created instead of replaced.  Prints the medians of the CPU time (user +
system) and wall time of each command and the median of the ratios pair by
pair, and the median count of page faults (minor faults) of each command.

  bench/small_file.py PROGRAM RAW_FILE [--vs OTHER_PROGRAM] [--runs N] [--cpus LIST]
                      [--fresh] [-- OPTIONS...]

--cpus runs every command under taskset -c LIST.  OPTIONS go to ortix
before the file name (-J 1, -q 0, ...).  Only public tools are used:
taskset, and the operating system's accounting of each finished child
(wait4).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(command, cpus, cwd):
    if cpus:
        command = ["taskset", "-c", cpus] + command
    start = time.monotonic()
    child = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) not in (0, 2):
        sys.exit(f"{' '.join(command)}: exit status {os.waitstatus_to_exitcode(status)}")
    return usage.ru_utime + usage.ru_stime, wall, usage.ru_minflt


def compare(label, a, b, runs, cpus, cwd, before_each):
    pairs = []
    for i in range(runs + 1):  # the first pair warms the caches and is not counted
        before_each()
        ra = run_once(a, cpus, cwd)
        before_each()
        rb = run_once(b, cpus, cwd)
        if i:
            pairs.append((ra, rb))
    med = statistics.median
    print(f"{label} ({runs} pairs)")
    for name, k in (("CPU", 0), ("wall", 1)):
        ta = med(p[0][k] for p in pairs) * 1e3
        tb = med(p[1][k] for p in pairs) * 1e3
        ratio = med(p[0][k] / p[1][k] for p in pairs if p[1][k] > 0)
        print(f"  {name}: {ta:.1f} ms against {tb:.1f} ms, {ta - tb:+.1f} ms, ratio {ratio:.2f}")
    fa = med(p[0][2] for p in pairs)
    fb = med(p[1][2] for p in pairs)
    print(f"  page faults: {fa:.0f} against {fb:.0f}, {fa - fb:+.0f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("program")
    parser.add_argument("raw_file")
    parser.add_argument("--vs", help="another build's program, for the ratio new / old")
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--cpus", help="taskset -c list for every run")
    parser.add_argument("--fresh", action="store_true", help="remove the picture before each run")
    parser.add_argument("options", nargs="*", help="ortix options, after --")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        name = "small" + os.path.splitext(args.raw_file)[1]
        shutil.copyfile(args.raw_file, os.path.join(folder, name))

        def before_each():
            if args.fresh:
                for f in os.listdir(folder):
                    if f != name:
                        os.unlink(os.path.join(folder, f))

        program = os.path.abspath(args.program)
        file_run = [program] + args.options + [name]
        compare("the file against --version", file_run, [program, "--version"], args.runs,
                args.cpus, folder, before_each)
        if args.vs:
            other = [os.path.abspath(args.vs)] + args.options + [name]
            compare("the file, this program against the other", file_run, other, args.runs,
                    args.cpus, folder, before_each)


if __name__ == "__main__":
    main()
