#!/usr/bin/env bash
# Every flag that PROGRAM --help names is described in its manual page
# (written there in bold, *--flag*), so that the two cannot drift apart.
#   man_covers_help.sh PROGRAM PAGE.scd
set -euo pipefail
program="$1" page="$2"
help="$("$program" --help)"
flags="$(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u)"
[ -n "$flags" ] || { echo "$program --help names no flag" >&2; exit 1; }
missing=()
for flag in $flags; do
  grep -qF -- "*$flag*" "$page" || missing+=("$flag")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "$(basename "$page") does not describe: ${missing[*]}" >&2
  exit 1
fi
echo "$(basename "$page") describes all $(wc -w <<<"$flags") flags of $(basename "$program") --help"
