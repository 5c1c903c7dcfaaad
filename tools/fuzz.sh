#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each of them.
#   tools/fuzz.sh smoke            every target over its seeds and a fixed run of
#                                  mutations with a fixed seed (CI: repeatable)
#   tools/fuzz.sh run SECONDS [T]  every target (or only T) for SECONDS each
#   tools/fuzz.sh campaign SECONDS [JOBS]
#                                  all targets at once (JOBS at a time, default
#                                  all of them) at low priority for
#                                  SECONDS; a target that finds something is
#                                  restarted until its time is up.  Findings in
#                                  build-fuzz/crashes, per-target logs and the
#                                  summary in build-fuzz/campaign; interrupting
#                                  the fuzzers (SIGTERM) ends it early.
#                                  FUZZ_WORKERS="tiff_fuzzer=3 ..." runs that
#                                  many fuzzers of a target side by side on its
#                                  corpus (default one each); every target that
#                                  decodes pictures gets one large-picture
#                                  fuzzer more (ORTIX_FUZZ_LARGE=1) on the same
#                                  corpus, unless FUZZ_LARGE=0; FUZZ_RUNS=N
#                                  stops the ordinary fuzzers of a target
#                                  once they have made N executions between
#                                  them, FUZZ_LARGE_RUNS=N a large-picture
#                                  fuzzer after N (the large ones wait for a
#                                  free slot after all ordinary ones, when
#                                  JOBS is smaller than the number of
#                                  fuzzers); FUZZ_RESUME=1 keeps the logs of
#                                  earlier campaigns, so the summary counts
#                                  them too
#   tools/fuzz.sh summary          the summary of the last campaign again
#   tools/fuzz.sh seeds            remakes fuzz/seeds: the candidates of
#                                  fuzz/make_seeds.py (cut from the samples and
#                                  built like the test fixtures), minimised per
#                                  target with -merge=1
# Corpora live in build-fuzz/corpus/<target> (the smoke run's, made afresh each
# time, in build-fuzz/smoke-corpus/<target>), seeded from the sample folder
# beside the repository, from fuzz/seeds and from fuzz/slow (inputs that once
# took seconds: every smoke run replays them within its time-out).
set -e
cd "$(dirname "$0")/.."
mode=${1:-smoke}
seconds=${2:-8}
only=$3
# A run past FUZZ_TIMEOUT seconds counts as a hang: one of the large
# pictures a fuzz input may ask for takes about a second under the
# sanitizers, more on a loaded machine.
timeout=${FUZZ_TIMEOUT:-10}
limits="-max_total_time=$seconds -timeout=$timeout"
# The smoke run must give the same verdict every time: a fixed seed and a
# fixed number of runs, and a generous timeout on a busy machine.
[ "$mode" = smoke ] && limits="-seed=1 -runs=${FUZZ_SMOKE_RUNS:-1500} -timeout=20"
# The summary of the campaign logs in build-fuzz/campaign.
summarise() {
  out=build-fuzz/campaign
  # Per target: its fuzzers (ordinary + large), executions summed over their
  # runs (of which the large fuzzer's), the speed of one fuzzer (executions
  # over the seconds its runs took, for the ordinary and the large ones), the
  # coverage reached (the corpus is shared: the highest of its fuzzers) and
  # peak memory.
  printf "%-31s %7s %11s %9s %9s %6s %7s %6s\n" target fuzzers executions "of large" \
    exec/s "large" cov peakMB | tee "$out/summary.txt"
  for bin in build-fuzz/*_fuzzer; do
    name=$(basename "$bin")
    ls "$out/$name".*.log >/dev/null 2>&1 || continue
    # A fuzzer that was killed wrote no final stats: its last status line counts.
    awk -v name="$name" '
      function close_file() {
        if (file == "") return
        large = file ~ /-L-[0-9]+[.]log$/
        secs = rate > 0 ? file_execs / rate : 0
        execs[large] += file_execs; seconds[large] += secs
        worker = file; sub(/-[0-9]+[.]log$/, "", worker); workers[large, worker] = 1
      }
      FNR == 1 { close_file(); file = FILENAME; file_execs = 0; rate = 0 }
      /^#[0-9]+/ { n = substr($1, 2) + 0; if (n > file_execs) file_execs = n
                   for (i = 2; i < NF; i++) {
                     if ($i == "cov:" && $(i + 1) + 0 > cov) cov = $(i + 1) + 0
                     if ($i == "exec/s:") rate = $(i + 1) + 0 } }
      /stat::number_of_executed_units/ { file_execs = $2 }
      /stat::average_exec_per_sec/ { rate = $2 }
      /stat::peak_rss_mb/ { if ($2 > rss) rss = $2 }
      END { close_file()
            for (k in workers) { split(k, part, SUBSEP); count[part[1]]++ }
            printf "%-31s %5d+%d %11d %9d %9d %6d %7d %6d\n", name, count[0], count[1],
              execs[0] + execs[1], execs[1],
              (seconds[0] > 0 ? execs[0] / seconds[0] : 0),
              (seconds[1] > 0 ? execs[1] / seconds[1] : 0), cov, rss }' \
      "$out/$name".*.log
  done | tee -a "$out/summary.txt"
}
if [ "$mode" = summary ]; then
  summarise
  exit 0
fi
command -v clang++ >/dev/null 2>&1 || ORTIX_WANT_EXTRAS=1 tools/deps.sh
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORTIX_FUZZ=ON -DORTIX_SANITIZE=ON -DORTIX_TESTS=OFF >/dev/null
cmake --build build-fuzz
samples=../shared/samples
# The smoke run starts every time from the seeds alone, in corpora of its
# own: the corpora a campaign leaves grow to thousands of inputs, and a smoke
# run over them would neither stay short nor give the same verdict twice.
corpora=build-fuzz/corpus
if [ "$mode" = smoke ]; then
  corpora=build-fuzz/smoke-corpus
  rm -rf "$corpora"
fi

# seed TARGET PATTERN...: the first 64 KiB of matching samples.
seed() {
  target=$1; shift
  dir=$corpora/$target
  mkdir -p "$dir"
  for pattern in "$@"; do
    for f in $samples/$pattern fuzz/seeds/$target/* fuzz/slow/$target/*; do
      [ -f "$f" ] || continue
      head -c 65536 "$f" > "$dir/seed-$(basename "$f")"
    done
  done
}
if [ "$mode" = seeds ]; then
  rm -rf build-fuzz/seed-candidates
  python3 fuzz/make_seeds.py build-fuzz/seed-candidates "$samples"
  for bin in build-fuzz/*_fuzzer; do
    name=$(basename "$bin")
    [ -d "build-fuzz/seed-candidates/$name" ] || continue
    rm -rf "fuzz/seeds/$name"
    mkdir -p "fuzz/seeds/$name"
    "$bin" -merge=1 -max_len=65536 -timeout=20 -rss_limit_mb=2048 "fuzz/seeds/$name" \
      "build-fuzz/seed-candidates/$name" 2>"build-fuzz/$name.merge.log" ||
      { tail -20 "build-fuzz/$name.merge.log"; exit 1; }
    echo "$name: $(ls "fuzz/seeds/$name" | wc -l) seeds, $(du -sk "fuzz/seeds/$name" | cut -f1) KiB"
  done
  exit 0
fi

seed tiff_fuzzer '*.dng' '*.nef' '*.cr2' '*.arw' '*.pef' '*.tif' '*.orf' '*.rw2' '*.kdc'
seed tiff_walk_fuzzer '*.dng' '*.nef' '*.cr2' '*.arw' '*.pef' '*.tif' '*.orf' '*.rw2' '*.kdc'
seed ciff_fuzzer '*.crw'
seed mrw_rollei_fuzzer '*.mrw'
seed headers_fuzzer '*.iiq' '*.raf' '*.raw'
seed x3f_fuzzer '*.x3f'
seed dng_opcode_fuzzer '*.dng'
for src in fuzz/*_decoder_fuzzer.cpp; do
  [ -f "$src" ] || continue
  name=$(basename "$src" .cpp)
  mkdir -p $corpora/$name
  for f in fuzz/seeds/$name/* fuzz/slow/$name/*; do [ -f "$f" ] && cp "$f" $corpora/$name/; done
done

if [ "$mode" = campaign ]; then
  out=build-fuzz/campaign
  [ "${FUZZ_RESUME:-0}" = 1 ] || rm -rf "$out"
  mkdir -p "$out" build-fuzz/crashes
  end=$(($(date +%s) + seconds))
  # Logs of this campaign are told apart from those of earlier ones.
  tag=$(date +%s)
  export end out tag timeout
  # One line per fuzzer process: the binary, the number of its worker (L for
  # the large-picture fuzzer of a target that decodes pictures) and the
  # number of ordinary fuzzers of the target.  The large ones come last.
  : >"$out/large.txt"
  for bin in build-fuzz/*_fuzzer; do
    name=$(basename "$bin")
    workers=1
    for w in ${FUZZ_WORKERS:-}; do
      [ "${w%%=*}" = "$name" ] && workers=${w#*=}
    done
    i=1
    while [ "$i" -le "$workers" ]; do echo "$bin $i $workers"; i=$((i + 1)); done
    if [ "$workers" -gt 0 ] && [ "${FUZZ_LARGE:-1}" != 0 ] &&
      grep -q "fuzz_pipeline(\|fuzz_decoder(\|run_checked(" "fuzz/$name.cpp"; then
      echo "$bin L 1" >>"$out/large.txt"
    fi
  done >"$out/processes.txt"
  cat "$out/large.txt" >>"$out/processes.txt"
  runs_cap=${FUZZ_RUNS:-} large_runs_cap=${FUZZ_LARGE_RUNS:-}
  export runs_cap large_runs_cap
  # By default every process runs from the start; fewer jobs than processes
  # leave the last ones waiting for a free slot.
  jobs=${3:-$(wc -l <"$out/processes.txt")}
  xargs -P "$jobs" -L 1 sh -c '
    bin=$1; worker=$2; workers=$3; name=$(basename "$bin"); family=${name%_fuzzer}; dict=""
    [ -f "fuzz/$family.dict" ] && dict="-dict=fuzz/$family.dict"
    mkdir -p "build-fuzz/corpus/$name"
    corpus=build-fuzz/corpus/$name runs=""
    if [ "$worker" = L ]; then
      export ORTIX_FUZZ_LARGE=1
      [ -n "$large_runs_cap" ] && runs="-runs=$large_runs_cap"
      # libFuzzer first runs every input of its corpus, and at large sizes
      # the whole shared corpus would take the campaign: the large fuzzer
      # starts from a sample of it (FUZZ_LARGE_SEEDS inputs, default 100)
      # and gives its finds back to it.
      corpus=build-fuzz/corpus-large/$name
      rm -rf "$corpus"
      mkdir -p "$corpus"
      find "build-fuzz/corpus/$name" -type f | shuf -n "${FUZZ_LARGE_SEEDS:-100}" |
        xargs -r cp -t "$corpus"
    elif [ -n "$runs_cap" ]; then
      runs="-runs=$(((runs_cap + workers - 1) / workers))"
    fi
    run=0
    while left=$((end - $(date +%s))); [ "$left" -gt 5 ]; do
      run=$((run + 1))
      log="$out/$name.$tag-$worker-$run.log"
      nice -n 10 "$bin" "$corpus" $dict -max_total_time=$left -timeout=$timeout \
        $runs -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/crashes/$name-" >"$log" 2>&1
      code=$?
      echo "$name worker $worker run $run exit $code" >>"$out/runs.txt"
      [ "$worker" = L ] && cp -n "$corpus"/* "build-fuzz/corpus/$name/" 2>/dev/null
      # Interrupted (72) or killed: the campaign was stopped.
      if [ "$code" -eq 72 ] || [ "$code" -ge 128 ]; then break; fi
      # Its executions made.
      if [ "$code" -eq 0 ] && [ -n "$runs" ]; then break; fi
    done
    exit 0' sh <"$out/processes.txt"
  summarise
  # Runs that ended other than by their time, their executions or the
  # campaign's end.
  grep -v "exit 0$\|exit 72$" "$out/runs.txt" || echo "no findings"
  ls build-fuzz/crashes
  exit 0
fi

status=0
for bin in build-fuzz/*_fuzzer; do
  name=$(basename "$bin")
  [ -n "$only" ] && [ "$name" != "$only" ] && continue
  family=${name%_fuzzer}
  dict=""
  [ -f "fuzz/$family.dict" ] && dict="-dict=fuzz/$family.dict"
  mkdir -p $corpora/$name build-fuzz/crashes
  echo "== $name"
  if ! "$bin" $corpora/$name $dict $limits \
      -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix=build-fuzz/crashes/$name- 2>build-fuzz/$name.log; then
    echo "$name FAILED, see build-fuzz/$name.log"
    tail -40 build-fuzz/$name.log
    status=1
  else
    grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' build-fuzz/$name.log || true
  fi
done
exit $status
