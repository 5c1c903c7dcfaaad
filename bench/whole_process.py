#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Whole-process benchmark: ortix against an OpenCV pipeline of the same class.

Writes a synthetic 12-bit RGGB mosaic as an uncompressed DNG (for ortix) and
as a 16-bit PGM (for the OpenCV pipeline), then times both, run for run in
turn, so that a drift of the machine's speed touches both alike.  Prints
markdown tables: the ratio ortix / OpenCV for -q 0 (bilinear), -q 1 (VNG)
and the default (AHD, against OpenCV's edge-aware demosaic) on two cores and
on all the cores of the affinity mask, the peak memory, -h against -q 0, the
time per megapixel from 1 to 50 MP, and where the default run's time goes.

  bench/whole_process.py BUILD_DIR [--runs N] [--megapixels 24] [--sweep 1,6,12,24,50]
                          [--two CPUS] [--many CPUS] [--modes q0,q1,default]
                          [--sections ratio,memory,half,sweep,profile]

--two and --many name the core lists (taskset -c syntax) of the small and the
large set: by default the first two cores of the affinity mask and all of
it; "--many none" leaves the large set out.  The -h comparison, the sweep and
the profile run on the large set (on the small one when it is left out).

BUILD_DIR is a build configured with -DORTIX_BENCH=ON (and best
-DCMAKE_BUILD_TYPE=Release); it holds ortix, ortix_bench_mosaic and
ortix_opencv_pipeline.  Only public tools are used: taskset, and the
operating system's accounting of each finished child (wait4).
"""

import argparse
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

MODES = [  # (key, label, ortix options, OpenCV pipeline)
    ("q0", "-q 0 vs bilinear", ["-q", "0"], "bilinear"),
    ("q1", "-q 1 vs VNG (8-bit in OpenCV)", ["-q", "1"], "vng"),
    ("default", "default (AHD) vs edge-aware", [], "ea"),
]
SECTIONS = ["ratio", "memory", "half", "sweep", "profile"]


def run(argv, out_path, cpus=None, env=None):
    """Runs argv with standard output to out_path; returns (seconds, peak KB)."""
    if cpus:
        argv = ["taskset", "-c", cpus] + argv
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        child = subprocess.Popen(argv, stdout=out, stderr=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
    child.returncode = status
    if status != 0:
        sys.exit("failed: " + " ".join(argv))
    return seconds, usage.ru_maxrss


def paired(a, b, runs):
    """Runs a and b in turn, runs times after one warm-up of each; returns
    the median ratio a/b, the medians of a and b, and the peak memories."""
    a(), b()
    ratios, ta, tb, ma, mb = [], [], [], 0, 0
    for _ in range(runs):
        sa, ka = a()
        sb, kb = b()
        ratios.append(sa / sb)
        ta.append(sa)
        tb.append(sb)
        ma, mb = max(ma, ka), max(mb, kb)
    return statistics.median(ratios), statistics.median(ta), statistics.median(tb), ma, mb


def core_count(cpus):
    """The number of cores in a taskset -c list such as 0,3-5."""
    count = 0
    for part in cpus.split(","):
        first, _, last = part.partition("-")
        count += int(last or first) - int(first) + 1
    return count


def cpu_sets(two=None, many=None):
    cpus = sorted(os.sched_getaffinity(0))
    sets = []
    if two:
        sets.append((f"{core_count(two)} cores ({two})", two))
    elif len(cpus) >= 2:
        sets.append(("2 cores", ",".join(map(str, cpus[:2]))))
    if many != "none":
        many = many or ",".join(map(str, cpus))
        sets.append((f"{core_count(many)} cores", many))
    return sets


def mosaic(build, directory, megapixels):
    # 3:2, both sides even.
    height = int(round(math.sqrt(megapixels * 1e6 / 1.5) / 2)) * 2
    width = int(round(height * 1.5 / 2)) * 2
    dng = os.path.join(directory, f"m{megapixels}.dng")
    pgm = os.path.join(directory, f"m{megapixels}.pgm")
    if not os.path.exists(dng):
        subprocess.run([os.path.join(build, "ortix_bench_mosaic"), str(width), str(height), dng, pgm],
                       check=True)
    return dng, pgm, width * height


def profile(ortix, dng, directory, cpus):
    """Wall time from one verbose message to the next in a default run."""
    argv = [ortix, "-v", "-c", dng]
    if cpus:
        argv = ["taskset", "-c", cpus] + argv
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=open(os.path.join(directory, "p.ppm"), "wb"),
                             stderr=subprocess.PIPE, text=True)
    marks = [("start of the process", 0.0)]
    for line in child.stderr:
        marks.append((line.strip().rstrip("."), time.perf_counter() - start))
    child.wait()
    marks.append(("end of the process", time.perf_counter() - start))
    rows = []
    for (what, at), (_, until) in zip(marks, marks[1:]):
        rows.append((what, (until - at) * 1000))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--megapixels", type=int, default=24)
    parser.add_argument("--sweep", default="1,6,12,24,50")
    parser.add_argument("--two", help="core list of the small set (taskset -c syntax)")
    parser.add_argument("--many", help='core list of the large set, or "none"')
    parser.add_argument("--modes", default=",".join(m[0] for m in MODES))
    parser.add_argument("--sections", default=",".join(SECTIONS))
    args = parser.parse_args()
    modes = [m for m in MODES if m[0] in args.modes.split(",")]
    sections = set(args.sections.split(","))
    sets = cpu_sets(args.two, args.many)
    large = sets[-1][1]
    ortix = os.path.join(args.build, "ortix")
    pipeline = os.path.join(args.build, "ortix_opencv_pipeline")

    with tempfile.TemporaryDirectory(prefix="ortix-bench-") as directory:
        dng, pgm, cells = mosaic(args.build, directory, args.megapixels)
        out = os.path.join(directory, "out.ppm")
        file_mb = os.path.getsize(dng) / 1e6
        print(f"{cells / 1e6:.1f} MP 12-bit RGGB mosaic, DNG {file_mb:.0f} MB; "
              f"median of {args.runs} runs in turn, after a warm-up\n")

        large_name = sets[-1][0]
        peak = {}
        if "ratio" in sections or "memory" in sections:
            print("| ortix mode vs OpenCV 4.6 pipeline | " + " | ".join(n for n, _ in sets) + " |")
            print("|---|" + "---|" * len(sets))
            for _, label, options, cv_mode in modes:
                cells_text = []
                for name, cpus in sets:
                    ratio, ta, tb, ma, mb = paired(
                        lambda: run([ortix] + options + ["-c", dng], out, cpus),
                        lambda: run([pipeline, cv_mode, pgm, out], os.devnull, cpus), args.runs)
                    cells_text.append(f"{ratio:.2f} ({ta * 1000:.0f} / {tb * 1000:.0f} ms)")
                    peak[label] = (ma, mb)
                print(f"| `{label}` | " + " | ".join(cells_text) + " |")

        budget = 8 * cells / 1e6 + file_mb
        if "memory" in sections:
            print("\n| peak memory | MB | x (8 B/pixel + file) |")
            print("|---|---|---|")
            for _, label, _, _ in modes:
                ma, mb = peak[label]
                print(f"| ortix {label.split(' vs ')[0]} | {ma / 1024:.0f} | {ma / 1024 / budget:.2f} |")
        if "half" in sections or "memory" in sections:
            for name, cpus in sets:
                ratio, th, tq, mh, _ = paired(lambda: run([ortix, "-h", "-c", dng], out, cpus),
                                              lambda: run([ortix, "-q", "0", "-c", dng], out, cpus),
                                              args.runs)
                if "memory" in sections and cpus == large:
                    print(f"| ortix -h | {mh / 1024:.0f} | {mh / 1024 / budget:.2f} |\n")
                if "half" in sections:
                    print(f"`-h` / `-q 0` on {name}: {ratio:.2f} ({th * 1000:.0f} / {tq * 1000:.0f} ms)")

        if "sweep" in sections:
            print(f"\n| megapixels | default, ms per MP ({large_name}) | -q 0, ms per MP |")
            print("|---|---|---|")
            for mp in [int(x) for x in args.sweep.split(",") if x]:
                sdng, _, scells = mosaic(args.build, directory, mp)
                ratio, td, tq, _, _ = paired(lambda: run([ortix, "-c", sdng], out, large),
                                             lambda: run([ortix, "-q", "0", "-c", sdng], out, large),
                                             args.runs)
                print(f"| {scells / 1e6:.1f} | {td * 1000 / (scells / 1e6):.1f} | "
                      f"{tq * 1000 / (scells / 1e6):.1f} |")
                if mp != args.megapixels:
                    os.remove(sdng)
                    os.remove(sdng[:-4] + ".pgm")

        if "profile" in sections:
            print(f"\n| default run, {large_name}: from the message | ms |")
            print("|---|---|")
            rows = [profile(ortix, dng, directory, large) for _ in range(max(args.runs, 1))]
            for i, (what, _) in enumerate(rows[0]):
                print(f"| {what} | {statistics.median(r[i][1] for r in rows):.0f} |")

if __name__ == "__main__":
    main()
