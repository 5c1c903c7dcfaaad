#!/bin/sh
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
#                                  corpus (default one each); FUZZ_RESUME=1
#                                  keeps the logs of earlier campaigns, so the
#                                  summary counts them too
#   tools/fuzz.sh seeds            remakes fuzz/seeds: the candidates of
#                                  fuzz/make_seeds.py (cut from the samples and
#                                  built like the test fixtures), minimised per
#                                  target with -merge=1
# Corpora live in build-fuzz/corpus/<target>, seeded from the sample folder
# beside the repository and from fuzz/seeds.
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
command -v clang++ >/dev/null 2>&1 || ORTIX_WANT_EXTRAS=1 tools/deps.sh
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORTIX_FUZZ=ON -DORTIX_SANITIZE=ON -DORTIX_TESTS=OFF >/dev/null
cmake --build build-fuzz
samples=../shared/samples

# seed TARGET PATTERN...: the first 64 KiB of matching samples.
seed() {
  target=$1; shift
  dir=build-fuzz/corpus/$target
  mkdir -p "$dir"
  for pattern in "$@"; do
    for f in $samples/$pattern fuzz/seeds/$target/*; do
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
  mkdir -p build-fuzz/corpus/$name
  for f in fuzz/seeds/$name/*; do [ -f "$f" ] && cp "$f" build-fuzz/corpus/$name/; done
done

if [ "$mode" = campaign ]; then
  out=build-fuzz/campaign
  [ "${FUZZ_RESUME:-0}" = 1 ] || rm -rf "$out"
  mkdir -p "$out" build-fuzz/crashes
  end=$(($(date +%s) + seconds))
  # Logs of this campaign are told apart from those of earlier ones.
  tag=$(date +%s)
  export end out tag timeout
  # One line per fuzzer process: the binary and the number of its worker.
  for bin in build-fuzz/*_fuzzer; do
    workers=1
    for w in ${FUZZ_WORKERS:-}; do
      [ "${w%%=*}" = "$(basename "$bin")" ] && workers=${w#*=}
    done
    i=1
    while [ "$i" -le "$workers" ]; do echo "$bin $i"; i=$((i + 1)); done
  done >"$out/processes.txt"
  # By default every process runs from the start; fewer jobs than processes
  # leave the last ones waiting for a free slot.
  jobs=${3:-$(wc -l <"$out/processes.txt")}
  xargs -P "$jobs" -L 1 sh -c '
    bin=$1; worker=$2; name=$(basename "$bin"); family=${name%_fuzzer}; dict=""
    [ -f "fuzz/$family.dict" ] && dict="-dict=fuzz/$family.dict"
    mkdir -p "build-fuzz/corpus/$name"
    run=0
    while left=$((end - $(date +%s))); [ "$left" -gt 5 ]; do
      run=$((run + 1))
      log="$out/$name.$tag-$worker-$run.log"
      nice -n 10 "$bin" "build-fuzz/corpus/$name" $dict -max_total_time=$left -timeout=$timeout \
        -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/crashes/$name-" >"$log" 2>&1
      code=$?
      echo "$name worker $worker run $run exit $code" >>"$out/runs.txt"
      # Interrupted (72) or killed: the campaign was stopped.
      if [ "$code" -eq 72 ] || [ "$code" -ge 128 ]; then break; fi
    done
    exit 0' sh <"$out/processes.txt"
  # Executions and peak memory per target, summed over its runs.
  for bin in build-fuzz/*_fuzzer; do
    name=$(basename "$bin")
    # A fuzzer that was killed wrote no final stats: its last status line counts.
    awk -v name="$name" '
      FNR == 1 { execs += file_execs; file_execs = 0 }
      /^#[0-9]+/ { n = substr($1, 2) + 0; if (n > file_execs) file_execs = n }
      /stat::number_of_executed_units/ { file_execs = $2 }
      /stat::peak_rss_mb/ { if ($2 > rss) rss = $2 }
      END { execs += file_execs
            printf "%-34s %12d executions  peak %5d MB\n", name, execs, rss }' \
      "$out/$name".*.log 2>/dev/null
  done | tee "$out/summary.txt"
  grep -v "exit 0" "$out/runs.txt" || echo "no findings"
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
  mkdir -p build-fuzz/corpus/$name build-fuzz/crashes
  echo "== $name"
  if ! "$bin" build-fuzz/corpus/$name $dict $limits \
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
