#!/usr/bin/env bash
# Installs what is missing, builds the server and opens its console: the
# desktop window where a display can be opened, the terminal console otherwise.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$build" >&2

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build/bin/quellmoor-server" ]; then
  status=0
  "$build/bin/quellmoor-server" || status=$?
  # Status 1 means no window could be opened (the program has said why in one
  # line); any other status is the console's own end.
  [ "$status" -eq 1 ] || exit "$status"
  echo "run.sh: opening the terminal console instead" >&2
fi
exec "$build/bin/quellmoor-server-tty"
