#!/usr/bin/env bash
# Installs what is missing, builds the server and opens its console: the
# desktop window where a display is available, the terminal console otherwise.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build" >&2
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$root/build/bin/quellmoor-server" ]; then
  exec "$root/build/bin/quellmoor-server"
fi
exec "$root/build/bin/quellmoor-server-tty"
