#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes the test cost file of a build from the output of a parallel ctest run.

  ctest --test-dir build -j 2 | bench/test_costs.py > tests/test_costs.cmake
  ctest --test-dir build-asan -j 2 | bench/test_costs.py > tests/test_costs_sanitized.cmake

Every test that took at least MIN seconds (default 5) gets its time as its
COST, so that a parallel run starts the slow tests first; one that took
half a minute or more (or ran out of time) may take LONG_TIMEOUT seconds
instead of the default 600, which a slower or busier machine with two cores
could come near.  A test that
failed or timed out still counts: its time is what it cost.
"""

import re
import sys

MIN = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
LONG = 30.0
LONG_TIMEOUT = 1800
HEADER = """\
# SPDX-License-Identifier: MIT
# The slow tests and their cost, so that a parallel ctest starts them first
# and the run does not end on one of them alone.  The figures are seconds
# from a run of the whole suite with 2 jobs on 2 cores, as on the small CI
# machine (the sanitizer build reads tests/test_costs_sanitized.cmake, whose
# slow tests are others): only their order matters.  A test not listed
# (renamed, or added since) costs what ctest learnt from its last run, or
# nothing; a name listed that no longer exists is passed over.  The tests
# that took half a minute or more may take half an hour.  Renew with the
# times of a parallel run of the same build:
#   ctest --test-dir build -j 2 | bench/test_costs.py > tests/test_costs.cmake
#   ctest --test-dir build-asan -j 2 | bench/test_costs.py > tests/test_costs_sanitized.cmake
"""

times = {}
for line in sys.stdin:
    # The name runs up to the dots; a parameterised test's name includes
    # its "  # GetParam() = ..." note.
    m = re.search(r"Test +#\d+: (.+?) \.{3,}.*?([0-9.]+) sec", line)
    if m:
        times[m.group(1)] = float(m.group(2))
sys.stdout.write(HEADER)
for name, seconds in sorted(times.items(), key=lambda t: -t[1]):
    if seconds >= MIN:
        timeout = f" TIMEOUT {LONG_TIMEOUT}" if seconds >= LONG else ""
        sys.stdout.write(f"set_tests_properties([=[{name}]=] PROPERTIES COST {round(seconds)}{timeout})\n")
