#!/usr/bin/env bash
# The build refuses an include that points against the arrows: each case is
# compiled as a one-line source with exactly the include folders the build
# gives the folder's code (include-roots/<folder>.dirs), and must either find
# the header or fail to find it.
# Usage: arrows_test.sh <compiler> <include-roots folder>
set -u
compiler="$1"
roots="$2"
failures=0

check() {
  local folder="$1" header="$2" expect="$3" flags output
  if [[ ! -f $roots/$folder.dirs ]]; then
    # The consoles are built only where their toolkits are found.
    [[ $folder == app/qt || $folder == app/tty ]] && return
    echo "FAIL: no include root for src/$folder"
    failures=$((failures + 1))
    return
  fi
  flags=$(sed '/^$/d; s/^/-I/' "$roots/$folder.dirs")
  # shellcheck disable=SC2086
  output=$(printf '#include "%s"\n' "$header" |
           "$compiler" -std=c++20 -fsyntax-only -x c++ $flags - 2>&1)
  local status=$?
  if [[ $expect == refused ]]; then
    if [[ $status -eq 0 || $output != *"$header: No such file"* ]]; then
      echo "FAIL: src/$folder may include $header but the build does not refuse it"
      [[ $status -ne 0 ]] && echo "$output" | head -5
      failures=$((failures + 1))
    fi
  elif [[ $status -ne 0 ]]; then
    echo "FAIL: src/$folder must see $header:"
    echo "$output" | head -5
    failures=$((failures + 1))
  fi
}

while read -r folder header expect; do
  [[ -z $folder || $folder == \#* ]] && continue
  check "$folder" "$header" "$expect"
done <<'CASES'
# The leaves see only themselves and the leaves below them.
base          wire/PacketString.h         refused
wire          players/PlayerSlot.h        refused
world         players/PlayerSlot.h        refused
players       world/WorldMap.h            refused
render        server/Server.h             refused
render        world/WorldMap.h            found
# The core sees the leaves but not app/ and not the pictures.
server        app/CServerDlg.h            refused
server        render/TileGrid.h           refused
server        players/PlayerSlot.h        found
# The console logic sees the core but no front end.
app           app/qt/CConsoleWindow.h     refused
app           app/tty/TtyScreen.h         refused
app           app/headless/Serverd.h      refused
app           app/ctl/ControlWords.h      refused
app           server/Server.h             found
# A front end sees app/ but not another front end (the daemon reads the
# control line's words from quellmoorctl's folder).
app/qt        app/tty/TtyScreen.h         refused
app/tty       app/headless/Serverd.h      refused
app/headless  app/qt/CConsoleWindow.h     refused
app/headless  app/ctl/ControlWords.h      found
app/tty       app/CServerDlg.h            found
# The metrics stand on the core; no front end, no console logic.
app/metrics   app/EventLog.h              refused
app/metrics   app/headless/WebFeed.h      refused
app/metrics   server/Server.h             found
app/headless  app/metrics/MetricsText.h   found
# quellmoorctl needs neither the core nor the console logic; of app/ it sees
# the control protocol's constants alone.
app/ctl       server/Server.h             refused
app/ctl       app/CServerDlg.h            refused
app/ctl       app/EventLog.h              refused
app/ctl       app/ControlProtocol.h       found
# quellmoor-map stands on the leaves alone.
tools/map     server/Server.h             refused
tools/map     app/CServerDlg.h            refused
tools/map     render/PngEncoder.h         found
CASES

if [[ $failures -ne 0 ]]; then
  exit 1
fi
echo "every arrow held"
