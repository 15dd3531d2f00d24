#!/usr/bin/env bash
# Checks the service units with systemd-analyze verify: quellmoor.service and
# the template quellmoor@.service (verified as an instance). The units name
# the installed program (/usr/bin/quellmoor-serverd), which need not be there:
# copies pointing at the built program are checked instead, so that every
# other line is read exactly as written. Their Documentation= page is looked
# up among the built manual pages.
#   verify_unit.sh SYSTEMD_ANALYZE UNIT_DIR PROGRAM MAN_PAGE_GZ
set -euo pipefail
analyze="$1" units="$2" program="$3" page="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

grep -q '^ExecStart=/usr/bin/quellmoor-serverd --data-dir /var/lib/quellmoor$' "$units/quellmoor.service" ||
  fail "quellmoor.service: ExecStart is not the installed program on /var/lib/quellmoor"
grep -q '^ExecStart=/usr/bin/quellmoor-serverd --data-dir /var/lib/quellmoor-%i \$QUELLMOOR_OPTIONS$' \
  "$units/quellmoor@.service" ||
  fail "quellmoor@.service: ExecStart is not the installed program on /var/lib/quellmoor-%i with the instance's flags"
for unit in quellmoor.service quellmoor@.service; do
  sed "s#/usr/bin/quellmoor-serverd#$program#" "$units/$unit" >"$work/$unit"
done
mkdir -p "$work/man/man8"
cp "$page" "$work/man/man8/"
# systemd-analyze reports problems on stderr and may still exit 0 for some.
man_check=()
command -v man >/dev/null || man_check=(--man=no)
out="$(cd "$work" && MANPATH="$work/man" "$analyze" verify "${man_check[@]}" quellmoor.service quellmoor@.service 2>&1)" ||
  fail "$out"
[ -z "$out" ] || fail "$out"

# What both units must hold: readiness and watchdog, a user of their own,
# their folders, the stop and the hardening. The instance's folders and flags
# carry its name.
common=(Type=notify WatchdogSec=30s DynamicUser=yes Restart=on-failure KillSignal=SIGTERM TimeoutStopSec=
  NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes RestrictAddressFamilies= SystemCallFilter=)
for setting in "${common[@]}" StateDirectory=quellmoor RuntimeDirectory=quellmoor; do
  grep -q "^$setting" "$units/quellmoor.service" || fail "quellmoor.service lacks $setting"
done
for setting in "${common[@]}" 'StateDirectory=quellmoor-%i$' 'RuntimeDirectory=quellmoor-%i$' \
  'EnvironmentFile=/etc/quellmoor/%i.conf$'; do
  grep -q "^$setting" "$units/quellmoor@.service" || fail "quellmoor@.service lacks $setting"
done
# The instance example sets the variable the template reads.
grep -q '^QUELLMOOR_OPTIONS=' "$units/example.conf" || fail "example.conf sets no QUELLMOOR_OPTIONS"
echo "quellmoor.service and quellmoor@.service verify"
