#!/usr/bin/env bash
# Every log event the daemon can write is described in its manual page
# (in bold, *event*) and in the README's event table (as `event`), so that a
# new event cannot go unmentioned. The events are the names handed to a log
# line in the sources: LogLine(LEVEL, "name"), LogLine line(LEVEL, "name"),
# slotLine(LEVEL, "name"), also both names of a "a" : "b" choice.
#   man_covers_log_events.sh PAGE.scd README.md SOURCE...  (files or folders)
set -euo pipefail
page="$1" readme="$2"
shift 2
events="$(grep -rhoE '(LogLine|slotLine)( [a-z]+)?\([^;"]*"[a-z_]+"( : "[a-z_]+")?' "$@" |
          grep -oE '"[a-z_]+"' | tr -d '"' | sort -u)"
[ -n "$events" ] || { echo "no log event found in $*" >&2; exit 1; }
table="$(sed -n '/^| event | when |/,/^$/p' "$readme")"
[ -n "$table" ] || { echo "$(basename "$readme") has no table headed '| event | when |'" >&2; exit 1; }
missing_page=() missing_readme=()
for event in $events; do
  grep -qF -- "*$event*" "$page" || missing_page+=("$event")
  grep -qF -- "\`$event\`" <<<"$table" || missing_readme+=("$event")
done
status=0
if [ ${#missing_page[@]} -gt 0 ]; then
  echo "$(basename "$page") does not describe the log events: ${missing_page[*]}" >&2
  status=1
fi
if [ ${#missing_readme[@]} -gt 0 ]; then
  echo "the event table of $(basename "$readme") lacks: ${missing_readme[*]}" >&2
  status=1
fi
[ $status -ne 0 ] || echo "$(basename "$page") and $(basename "$readme") describe all $(wc -w <<<"$events") log events"
exit $status
