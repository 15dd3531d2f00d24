#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build"
# The widget tests run without a display.
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)"
# Robustness: the whole suite again under the sanitizers, a bounded fuzz run,
# then the tests where the game thread and the web threads meet under
# ThreadSanitizer.
bash "$root/scripts/robustness.sh" asan
bash "$root/scripts/robustness.sh" fuzz 60
bash "$root/scripts/robustness.sh" tsan
