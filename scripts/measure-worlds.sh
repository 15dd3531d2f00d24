#!/usr/bin/env bash
# How many worlds one machine holds: starts N real quellmoor-serverd, each
# with a data folder of its own on 127.0.0.1 and a port the system chooses,
# and measures each one's resident memory and processor time, first idle for
# SECONDS, then busy for SECONDS (ten clients per world acting once a tick,
# tests/deploy/world_load.cpp). Stops them all with SIGTERM at the end.
#   measure-worlds.sh [--build DIR] N SECONDS
# Prints per world: RSS and PSS (its share of the pages it shares with the
# others: the libraries), and the processor time it used per second of wall
# time (user plus system, from /proc/PID/stat), as the mean over the N and
# the largest. The figures of docs/scaling.md come from here.
set -euo pipefail

fail() { echo "measure-worlds: $*" >&2; exit 1; }

root_dir="$(cd "$(dirname "$0")/.." && pwd)"
build="$root_dir/build"
if [ "${1:-}" = "--build" ]; then build="$2"; shift 2; fi
[ $# -eq 2 ] || fail "usage: measure-worlds.sh [--build DIR] N SECONDS"
n="$1" seconds="$2"
[ "$n" -ge 1 ] && [ "$n" -le 64 ] || fail "N from 1 to 64"
[ "$seconds" -ge 1 ] && [ "$seconds" -le 120 ] || fail "SECONDS from 1 to 120"
serverd="$build/bin/quellmoor-serverd" load="$build/bin/world_load"
[ -x "$serverd" ] && [ -x "$load" ] || fail "build $serverd and $load first (bash scripts/build.sh)"

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

ports=()
for i in $(seq 1 "$n"); do
  mkdir "$work/w$i"
  "$serverd" --data-dir "$work/w$i" --port 0 --autosave 0 --backups 0 2>"$work/w$i.log" &
  pids+=($!)
done
for i in $(seq 1 "$n"); do
  port=""
  for _ in $(seq 1 600); do
    port="$(sed -nE 's/.*event=listening .*port=([0-9]+).*/\1/p' "$work/w$i.log" | head -n1)"
    [ -n "$port" ] && grep -q 'event=ready' "$work/w$i.log" && break
    port=""
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$work/w$i.log" >&2; fail "world $i did not become ready within 60 s"; }
  ports+=("$port")
done

ticks_per_second="$(getconf CLK_TCK)"
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
kib() { awk -v k="$2" '$1 == k":" {print $2}' "$1"; }

# measure LABEL: the processor time of each world over SECONDS, then its memory.
measure() {
  local label="$1" i
  local -a before=()
  for i in "${!pids[@]}"; do before[i]="$(cpu_ticks "${pids[i]}")"; done
  local start end
  start="$(date +%s.%N)"
  sleep "$seconds"
  end="$(date +%s.%N)"
  local cpu_sum=0 cpu_max=0 rss_sum=0 rss_max=0 pss_sum=0 cpu rss pss
  for i in "${!pids[@]}"; do
    cpu=$(( $(cpu_ticks "${pids[i]}") - before[i] ))
    rss="$(kib "/proc/${pids[i]}/status" VmRSS)"
    pss="$(kib "/proc/${pids[i]}/smaps_rollup" Pss)"
    cpu_sum=$((cpu_sum + cpu)); ((cpu > cpu_max)) && cpu_max=$cpu
    rss_sum=$((rss_sum + rss)); ((rss > rss_max)) && rss_max=$rss
    pss_sum=$((pss_sum + pss))
  done
  awk -v l="$label" -v n="$n" -v t="$ticks_per_second" -v s="$start" -v e="$end" \
      -v cs="$cpu_sum" -v cm="$cpu_max" -v rs="$rss_sum" -v rm="$rss_max" -v ps="$pss_sum" 'BEGIN {
    wall = e - s
    printf "%-5s %2d worlds, %.1f s: RSS mean %.1f MiB (max %.1f), PSS mean %.1f MiB; CPU mean %.2f%% of a core (max %.2f%%); all together %.0f MiB PSS, %.1f%% of a core\n",
      l, n, wall, rs / n / 1024, rm / 1024, ps / n / 1024, 100 * cs / t / wall / n, 100 * cm / t / wall, ps / 1024, 100 * cs / t / wall
  }'
}

echo "$(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo); load before: $(cut -d' ' -f1-3 /proc/loadavg)"
measure idle

loads=()
for port in "${ports[@]}"; do
  "$load" "$port" $((seconds + 4)) >"$work/load-$port.txt" 2>&1 &
  loads+=($!)
done
sleep 3  # the creations (a password hash each) before the measured part
measure busy
for pid in "${loads[@]}"; do wait "$pid" || fail "a load client failed: $(cat "$work"/load-*.txt)"; done
echo "load: $(cat "$work"/load-*.txt | awk -F'actions=' '{s += $2} END {print s}') actions sent to $n worlds"
