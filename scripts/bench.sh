#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ (Release) and runs every performance
# measurement: the benchmark figures against their baselines, the login
# latency with the real clock, and the peak memory of a server with ten
# clients. Arguments are passed on to the benchmark binary, for example
#   scripts/bench.sh --benchmark_filter=Tick
# Environment: BENCH_REPETITIONS (default 5), LATENCY_SAMPLES (default 40).
# See docs/performance.md for what each figure is compared against.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
repetitions="${BENCH_REPETITIONS:-5}"
samples="${LATENCY_SAMPLES:-40}"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUELLMOOR_BUILD_BENCHMARKS=ON \
  -DQUELLMOOR_BUILD_CONSOLES=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target quellmoor_bench quellmoor_login_latency quellmoor_memory_driver

echo "== Machine"
echo "$(nproc) cores; $(uptime)"

echo
echo "== Benchmarks (ratio = operation / baseline in the same run; medians of $repetitions repetitions)"
"$build/bin/quellmoor_bench" --benchmark_repetitions="$repetitions" --benchmark_display_aggregates_only=true \
  --benchmark_out="$build/bench-results.json" --benchmark_out_format=json "$@"

echo
echo "== Login frame to the last byte of the game state (real clock, real 10 ms pause, 250 ms ticks)"
"$build/bin/quellmoor_login_latency" "$samples" || echo "(the bound was exceeded, see above)"

echo
echo "== Peak memory (/usr/bin/time -v, maximum resident set size)"
peak() {
  /usr/bin/time -v "$build/bin/quellmoor_memory_driver" "$1" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ {print $2}'
}
empty_kib="$(peak empty)"
nomap_kib="$(peak nomap)"
map_kib="$(peak map)"
map_bytes_kib=62500                      # 64,000,000 bytes
goal_kib=$((map_bytes_kib + 16 * 1024))  # the map + 16 MiB
printf '%-44s %8s KiB\n' "empty process (the baseline)" "$empty_kib"
printf '%-44s %8s KiB\n' "ten clients, no map" "$nomap_kib"
printf '%-44s %8s KiB\n' "ten clients with the map" "$map_kib"
printf '%-44s %8s KiB  (goal <= %s KiB: the map + 16 MiB)\n' "with the map, beyond the baseline" \
  "$((map_kib - empty_kib))" "$goal_kib"
printf '%-44s %8s KiB  (the map itself is %s KiB)\n' "with the map, beyond the run without it" \
  "$((map_kib - nomap_kib))" "$map_bytes_kib"
