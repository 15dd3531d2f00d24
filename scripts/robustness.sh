#!/usr/bin/env bash
# The robustness checks, each on its own or all of them:
#   scripts/robustness.sh asan            whole test suite under AddressSanitizer
#                                         and UndefinedBehaviorSanitizer (build-asan/)
#   scripts/robustness.sh fuzz [SECONDS]  builds and runs the fuzz target (build-fuzz/),
#                                         60 s by default on inputs up to 4096 bytes,
#                                         then $QUELLMOOR_FUZZ_LONG_SECONDS (60 by
#                                         default) on the long seeds and inputs up
#                                         to 2 MiB; prints the executions
#   scripts/robustness.sh soak [SECONDS]  the soak test alone, 45 s by default
#                                         (e.g. 600 for a long run by hand), built in
#                                         build/ or $QUELLMOOR_BUILD_DIR
#   scripts/robustness.sh tsan            the tests where the game thread meets the web
#                                         server's threads and the accounts worker
#                                         (login checks, creations), under
#                                         ThreadSanitizer (build-tsan/)
#   scripts/robustness.sh all             asan, then fuzz (60 s), then tsan
# Any sanitizer report, fuzz finding or failed test ends it with a non-zero status.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

run_asan() {
  cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELLMOOR_SANITIZE=ON \
    -DQUELLMOOR_BUILD_CONSOLES=OFF -DQUELLMOOR_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$root/build-asan" -j"$jobs"
  # The soak test is shorter here: the sanitizers slow every tick several times.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  QUELLMOOR_SOAK_SECONDS="${QUELLMOOR_SOAK_SECONDS:-30}" \
    ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs"
}

run_fuzz() {
  local seconds="${1:-60}"
  local out="$root/build-fuzz"
  cmake -S "$root/fuzz" -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$out" -j"$jobs"
  # New inputs go to build-fuzz/corpus; the seeds in fuzz/corpus stay as they are.
  mkdir -p "$out/corpus" "$out/findings"
  fuzz_run "$out/fuzz.log" -max_total_time="$seconds" -max_len=4096 -len_control=0 -timeout=10 \
    "$out/corpus" "$root/fuzz/corpus" || return 1
  # The 16-bit edges (a chat line cut to fit its frame, a frame of 65535
  # bytes, more than 1 MiB waiting for a client) need inputs of 64 KiB and
  # more: a second, bounded run starts from long seeds made for them.
  mkdir -p "$out/corpus-long"
  bash "$root/fuzz/make_long_seeds.sh" "$out/seeds-long"
  fuzz_run "$out/fuzz-long.log" -max_total_time="${QUELLMOOR_FUZZ_LONG_SECONDS:-60}" -max_len=2097152 -timeout=60 \
    "$out/corpus-long" "$out/seeds-long"
}

# Runs the fuzz target with the given options and corpus folders, logging to
# $1; prints the figures and, on a finding, the log's end.
fuzz_run() {
  local log="$1"
  shift
  set +e
  "$root/build-fuzz/server_fuzzer" "$@" -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$root/build-fuzz/findings/" >"$log" 2>&1
  local status=$?
  set -e
  echo "== $(basename "$log")"
  grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' "$log" || true
  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "$log" | tail -2 || true
  if [ $status -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz: finding (status $status); the input is in $root/build-fuzz/findings/" >&2
    return 1
  fi
}

run_tsan() {
  cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DQUELLMOOR_BUILD_CONSOLES=OFF -DQUELLMOOR_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$root/build-tsan" -j"$jobs" --target http_test http_robustness_test accounts_test
  # Any report fails the run (exit code 66), not only a failed expectation.
  TSAN_OPTIONS="halt_on_error=1:exitcode=66" "$root/build-tsan/bin/http_test"
  TSAN_OPTIONS="halt_on_error=1:exitcode=66" "$root/build-tsan/bin/http_robustness_test"
  TSAN_OPTIONS="halt_on_error=1:exitcode=66" "$root/build-tsan/bin/accounts_test"
}

run_soak() {
  local seconds="${1:-45}"
  local build="${QUELLMOOR_BUILD_DIR:-$root/build}"
  bash "$root/scripts/build.sh" "$build" >/dev/null
  QUELLMOOR_SOAK_SECONDS="$seconds" "$build/bin/soak_test"
}

case "${1:-all}" in
  asan) run_asan ;;
  fuzz) run_fuzz "${2:-60}" ;;
  soak) run_soak "${2:-45}" ;;
  tsan) run_tsan ;;
  all) run_asan; run_fuzz 60; run_tsan ;;
  *) echo "usage: $0 [asan|fuzz [seconds]|soak [seconds]|tsan|all]" >&2; exit 2 ;;
esac
