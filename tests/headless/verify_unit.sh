#!/usr/bin/env bash
# Checks the service unit with systemd-analyze verify. The unit names the
# installed program (/usr/bin/quellmoor-serverd), which need not be there:
# a copy pointing at the built program is checked instead, so that every
# other line is read exactly as written.
#   verify_unit.sh SYSTEMD_ANALYZE UNIT PROGRAM
set -euo pipefail
analyze="$1" unit="$2" program="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
grep -q '^ExecStart=/usr/bin/quellmoor-serverd --data-dir /var/lib/quellmoor$' "$unit" ||
  { echo "ExecStart is not the installed program on /var/lib/quellmoor" >&2; exit 1; }
sed "s#/usr/bin/quellmoor-serverd#$program#" "$unit" >"$work/quellmoor.service"
# systemd-analyze reports problems on stderr and may still exit 0 for some.
out="$("$analyze" verify "$work/quellmoor.service" 2>&1)" || { echo "$out" >&2; exit 1; }
if [ -n "$out" ]; then echo "$out" >&2; exit 1; fi
for setting in DynamicUser=yes StateDirectory=quellmoor Restart=on-failure KillSignal=SIGTERM \
  NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes RestrictAddressFamilies=; do
  grep -q "^$setting" "$unit" || { echo "missing: $setting" >&2; exit 1; }
done
echo "quellmoor.service verifies"
