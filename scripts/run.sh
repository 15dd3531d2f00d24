#!/usr/bin/env bash
# Installs what is missing, builds the two consoles (nothing else: tests and
# benchmarks are scripts/test.sh's) and opens one: the desktop window where a
# display can be opened, the terminal console otherwise.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(quellmoor-server-tty)
# The desktop console exists only where Qt was found.
if cmake --build "$build" --target help | grep -E '(^|\.\.\. )quellmoor-server(:|$)' >/dev/null; then
  targets+=(quellmoor-server)
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >&2

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build/bin/quellmoor-server" ]; then
  status=0
  "$build/bin/quellmoor-server" || status=$?
  # Status 1 means no window could be opened (the program has said why in one
  # line); any other status is the console's own end.
  [ "$status" -eq 1 ] || exit "$status"
  echo "run.sh: opening the terminal console instead" >&2
fi
exec "$build/bin/quellmoor-server-tty"
