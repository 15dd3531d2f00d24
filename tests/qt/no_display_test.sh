#!/bin/sh
# The desktop console where it cannot open a window: each case must end with
# exit status 1 (not Qt's abort) and exactly one line naming the lack of a
# display. Display :93 stands for one that does not exist.
# Usage: no_display_test.sh <quellmoor-server>
program="$1"
failed=0
check() {
  name="$1"
  shift
  out="$(timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE "$@" "$program" 2>&1 </dev/null)"
  rc=$?
  lines="$(printf '%s\n' "$out" | wc -l)"
  case "$out" in *'no display'*) named=1 ;; *) named=0 ;; esac
  if [ "$rc" -ne 1 ] || [ "$lines" -ne 1 ] || [ "$named" -ne 1 ]; then
    echo "FAIL $name: exit $rc, $lines line(s): $out"
    failed=1
  else
    echo "ok   $name: $out"
  fi
}
check "nothing set"
check "unreachable X display" DISPLAY=:93
check "X chosen, unreachable" QT_QPA_PLATFORM=xcb DISPLAY=:93 WAYLAND_DISPLAY=quellmoor-none
exit "$failed"
