#!/usr/bin/env bash
# Makes the README's picture again: paints the demonstration world
# (tests/map/demo_map.cpp) and renders it with quellmoor-map into docs/map.png.
#   scripts/map-picture.sh [BUILD_DIR]   (build/ by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" -j"$(nproc)" --target quellmoor_demo_map quellmoor-map
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bin/quellmoor_demo_map" "$work/Server.map"
"$build/bin/quellmoor-map" render "$work/Server.map" -o "$root/docs/map.png" --scale 16
echo "docs/map.png: $(stat -c %s "$root/docs/map.png") bytes"
