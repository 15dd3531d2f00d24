#!/usr/bin/env bash
# The Debian packages as an operator gets them. Builds both packages with
# cpack and checks their contents, their Depends lines and lintian's verdict;
# then makes a fresh Debian 12 root with mmdebstrap (apt variant, from the
# package archive this machine's apt uses), installs quellmoor-server there
# alone with apt, runs the installed daemon on a loopback port, creates a character and
# paints from outside the root, stops it with SIGTERM and finds the paint in
# the saved map; then installs quellmoor-server-qt, runs its program, and
# purges both, which must leave the world in place.
#   package_test.sh BUILD_DIR CLIENT README
# BUILD_DIR is the configured and built tree, CLIENT the package_client
# helper, README the project's README (every lintian info tag that remains
# must be explained there). Needs root (mmdebstrap's root mode and chroot).
set -euo pipefail

if [ "${1:-}" = "--stage" ]; then
  stage=1
  shift
else
  stage=0
fi

fail() { echo "package test: $*" >&2; exit 1; }

# ---- Inside mmdebstrap's customize hook: ROOT is the fresh Debian 12 root ----
# package_test.sh --stage ROOT WORK CLIENT
run_stage() {
  local root="$1" work="$2" client="$3"
  local report="$work/report.txt"
  : >"$work/stage-started"
  # The daemon, if it still runs when this ends early, goes with it.
  daemon=""
  trap '[ -n "$daemon" ] && kill -KILL "$daemon" 2>/dev/null; true' EXIT

  in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
  installed() { in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" {print $2}' | sort; }
  bytes() { in_root apt-get clean; du -sx --block-size=1 "$root" | cut -f1; }

  installed >"$work/before.txt"
  local before_bytes
  before_bytes="$(bytes)"

  local server_deb qt_deb
  server_deb="/tmp/$(basename "$work"/quellmoor-server_*.deb)"
  qt_deb="/tmp/$(basename "$work"/quellmoor-server-qt_*.deb)"
  cp "$work/$(basename "$server_deb")" "$root$server_deb"
  in_root apt-get install -y "$server_deb" >"$work/apt-server.log" 2>&1 ||
    { cat "$work/apt-server.log" >&2; fail "apt-get install quellmoor-server failed in the fresh root"; }
  rm -f "$root$server_deb"
  # Installing enables nothing: the operator decides (and starts nothing,
  # which a root without a running systemd cannot show).
  if compgen -G "$root/etc/systemd/system/*.wants/quellmoor*" >/dev/null; then
    fail "installing enabled a unit: $(ls "$root"/etc/systemd/system/*.wants/quellmoor*)"
  fi

  installed >"$work/after.txt"
  local after_bytes added count
  after_bytes="$(bytes)"
  added="$(comm -13 "$work/before.txt" "$work/after.txt")"
  count="$(grep -c . <<<"$added" || true)"
  {
    echo "headless install: $count packages, $((after_bytes - before_bytes)) bytes on disk beyond the fresh root"
    echo "  packages: $(tr '\n' ' ' <<<"$added")"
  } >>"$report"
  if grep -Eq '^(libqt|qt6|libx11|libxcb|libgl|libegl|libwayland|fontconfig|libfontconfig|x11-)' <<<"$added"; then
    fail "the headless install brought desktop packages: $(tr '\n' ' ' <<<"$added")"
  fi
  [ $((after_bytes - before_bytes)) -lt 20000000 ] ||
    fail "the headless install takes $((after_bytes - before_bytes)) bytes, not under 20 MB"

  # The installed daemon on a loopback port of the host's network (chroot
  # keeps the network namespace), its world in a folder of the root.
  chroot "$root" /usr/bin/quellmoor-serverd --bind 127.0.0.1 --port 0 --data-dir /var/lib/quellmoor-probe \
    --autosave 0 2>"$work/serverd.log" &
  daemon=$!
  local port="" i
  for i in $(seq 1 300); do
    port="$(sed -nE 's/.*event=listening .*port=([0-9]+).*/\1/p' "$work/serverd.log" | head -n1)"
    [ -n "$port" ] && break
    kill -0 "$daemon" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$work/serverd.log" >&2; fail "the installed daemon did not start listening"; }
  local painted
  painted="$("$client" "$port")" || { cat "$work/serverd.log" >&2; fail "login and paint over 127.0.0.1:$port failed"; }
  kill -TERM "$daemon"
  local status=0
  for i in $(seq 1 600); do
    kill -0 "$daemon" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$daemon" 2>/dev/null && fail "the daemon did not end within 60 s of SIGTERM"
  wait "$daemon" || status=$?
  daemon=""
  [ "$status" -eq 0 ] || { cat "$work/serverd.log" >&2; fail "the daemon ended with status $status after SIGTERM"; }

  # The paint is in the saved map: tile (x, y) is byte x * 8000 + y.
  local x y value map="$root/var/lib/quellmoor-probe/Server.map"
  read -r x y value < <(sed -nE 's/^x=([0-9]+) y=([0-9]+) value=([0-9]+)$/\1 \2 \3/p' <<<"$painted")
  [ -n "$value" ] || fail "the client printed no painted tile: $painted"
  [ "$(stat -c %s "$map")" = 64000000 ] || fail "the saved map is not 64000000 bytes"
  local saved
  saved="$(od -An -tu1 -j $((x * 8000 + y)) -N1 "$map" | tr -d ' ')"
  [ "$saved" = "$value" ] || fail "tile ($x, $y) in the saved map is $saved, not the painted $value"
  echo "the installed daemon saved the paint: tile ($x, $y) = $value" >>"$report"

  # The desktop console beside it: installs, and its program runs.
  local qt_before
  qt_before="$(bytes)"
  cp "$work/$(basename "$qt_deb")" "$root$qt_deb"
  in_root apt-get install -y "$qt_deb" >"$work/apt-qt.log" 2>&1 ||
    { cat "$work/apt-qt.log" >&2; fail "apt-get install quellmoor-server-qt failed"; }
  local version
  version="$(in_root env QT_QPA_PLATFORM=offscreen quellmoor-server --version)" ||
    fail "quellmoor-server --version failed in the root"
  rm -f "$root$qt_deb"
  echo "quellmoor-server-qt: '$version', $(($(bytes) - qt_before)) more bytes with its libraries" >>"$report"

  # Purging removes the programs and the example, never a world.
  in_root apt-get purge -y quellmoor-server-qt quellmoor-server >"$work/apt-purge.log" 2>&1 ||
    { cat "$work/apt-purge.log" >&2; fail "apt-get purge failed"; }
  [ ! -e "$root/usr/bin/quellmoor-serverd" ] || fail "the daemon is still there after the purge"
  [ ! -e "$root/etc/quellmoor/example.conf" ] || fail "the example configuration is still there after the purge"
  [ -f "$map" ] || fail "the purge removed the world in /var/lib/quellmoor-probe"
  echo "purge removed the packages and kept /var/lib/quellmoor-probe" >>"$report"
}

if [ "$stage" = 1 ]; then
  run_stage "$@"
  exit 0
fi

# ---- Outside: build, inspect, lint, then the fresh root ----
build="$1" client="$2" readme="$3"
[ "$(id -u)" -eq 0 ] || fail "needs root: mmdebstrap builds the fresh root in its root mode and the daemon runs in it through chroot"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
server_deb="$(ls "$work"/quellmoor-server_*.deb)"
qt_deb="$(ls "$work"/quellmoor-server-qt_*.deb)"
version="$(dpkg-deb --field "$server_deb" Version)"
files_of() { dpkg-deb --contents "$1" | awk '{print $6}' | grep -v '/$' | sed 's#^\./#/#' | sort; }

# quellmoor-server: the headless programs, each with its manual page, the
# units, the instance example, the docs; nothing else.
server_files="$(files_of "$server_deb")"
for f in /usr/bin/quellmoor-serverd /usr/bin/quellmoor-server-tty /usr/bin/quellmoorctl /usr/bin/quellmoor-map \
  /usr/share/man/man8/quellmoor-serverd.8.gz /usr/share/man/man6/quellmoor-server-tty.6.gz \
  /usr/lib/systemd/system/quellmoor.service /usr/lib/systemd/system/quellmoor@.service \
  /etc/quellmoor/example.conf /usr/share/doc/quellmoor-server/copyright /usr/share/doc/quellmoor-server/changelog.gz; do
  grep -qxF "$f" <<<"$server_files" || fail "quellmoor-server lacks $f"
done
for program in $(grep '^/usr/bin/' <<<"$server_files"); do
  grep -q "^/usr/share/man/man[0-9]/$(basename "$program")\.[0-9]\.gz$" <<<"$server_files" ||
    fail "$program has no manual page in quellmoor-server"
done
strays="$(grep -Ev '^/usr/bin/|^/usr/lib/systemd/system/|^/usr/share/(man|doc|quellmoor)/|^/etc/quellmoor/' <<<"$server_files" || true)"
[ -z "$strays" ] || fail "quellmoor-server holds unexpected files: $strays"
[ "$(dpkg-deb --ctrl-tarfile "$server_deb" | tar -xOf - ./conffiles)" = "/etc/quellmoor/example.conf" ] ||
  fail "conffiles does not name /etc/quellmoor/example.conf alone"
# The units start the program where the package puts it. grep reads all of
# tar's output (no -q): a grep that quits at the match would leave tar to die
# of SIGPIPE, and pipefail would count that as no match.
dpkg-deb --fsys-tarfile "$server_deb" | tar -xOf - ./usr/lib/systemd/system/quellmoor.service |
  grep '^ExecStart=/usr/bin/quellmoor-serverd --data-dir /var/lib/quellmoor$' >/dev/null || fail "quellmoor.service ExecStart"
dpkg-deb --fsys-tarfile "$server_deb" | tar -xOf - ./usr/lib/systemd/system/quellmoor@.service |
  grep '^ExecStart=/usr/bin/quellmoor-serverd --data-dir /var/lib/quellmoor-%i ' >/dev/null || fail "quellmoor@.service ExecStart"

# quellmoor-server-qt: the desktop console alone.
qt_expected="$(printf '%s\n' /usr/bin/quellmoor-server /usr/share/man/man6/quellmoor-server.6.gz \
  /usr/share/doc/quellmoor-server-qt/copyright /usr/share/doc/quellmoor-server-qt/changelog.gz | sort)"
[ "$(files_of "$qt_deb")" = "$qt_expected" ] || fail "quellmoor-server-qt holds
$(files_of "$qt_deb")
expected
$qt_expected"

# Depends: runtime libraries only; no desktop library for the headless one.
names_of() { dpkg-deb --field "$1" Depends | tr ',' '\n' | sed -E 's/^ +//; s/ .*//'; }
server_depends="$(names_of "$server_deb")" qt_depends="$(names_of "$qt_deb")"
echo "quellmoor-server Depends: $(dpkg-deb --field "$server_deb" Depends)"
echo "quellmoor-server-qt Depends: $(dpkg-deb --field "$qt_deb" Depends)"
for lib in libc6 libstdc++6 libsodium23 libncursesw6 libzstd1 libsystemd0 libpng16-16 libmicrohttpd12 libjs-leaflet; do
  grep -qxF "$lib" <<<"$server_depends" || fail "quellmoor-server's Depends lack $lib"
done
if grep -Eq '^(libqt|libx|libgl|libegl|libwayland)' <<<"$server_depends"; then
  fail "quellmoor-server depends on a desktop library: $(tr '\n' ' ' <<<"$server_depends")"
fi
grep -qxF libqt6widgets6 <<<"$qt_depends" || fail "quellmoor-server-qt's Depends lack libqt6widgets6"
dpkg-deb --field "$qt_deb" Depends | grep -qF "quellmoor-server (= $version)" ||
  fail "quellmoor-server-qt does not depend on quellmoor-server (= $version)"
if grep -Eq -- '-dev$|^libgtest|^libgmock|^libbenchmark|^cmake' <<<"$server_depends$qt_depends"; then
  fail "a Depends line names a build-time package"
fi

# lintian: no error, no warning; every info tag that stays is explained in the README.
lintian_out="$(lintian --display-info "$server_deb" "$qt_deb" 2>&1 | grep -v '^running with root privileges' || true)"
echo "$lintian_out"
if grep -Eq '^[EW]: ' <<<"$lintian_out"; then fail "lintian reports errors or warnings"; fi
for tag in $(sed -nE 's/^I: [^:]+: ([a-z0-9.+-]+).*/\1/p' <<<"$lintian_out" | sort -u); do
  grep -qF "\`$tag\`" "$readme" || fail "lintian info tag $tag is not explained in the README"
done

# A fresh Debian 12 root from the archive this machine's apt uses: every
# source file that names bookworm (or one of its update suites).
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && grep -Eq '^[^#]*(^|[[:space:]])bookworm([-[:space:]]|$)' "$f" && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || fail "no apt source for Debian 12 (bookworm) in /etc/apt/sources.list(.d)"
self="$(readlink -f "$0")"
hook="$(printf 'bash %q --stage "$1" %q %q' "$self" "$work" "$(readlink -f "$client")")"
echo "making a fresh Debian 12 root from ${sources[*]} (a few minutes)"
if ! mmdebstrap --variant=apt --format=null --customize-hook="$hook" bookworm /dev/null "${sources[@]}" \
  >"$work/mmdebstrap.log" 2>&1; then
  if [ ! -e "$work/stage-started" ]; then
    tail -n 20 "$work/mmdebstrap.log" >&2
    fail "cannot make a fresh Debian 12 root: the package archive named in ${sources[*]} could not be reached or used (see above). This test needs the archive; it does not pass without it."
  fi
  tail -n 40 "$work/mmdebstrap.log" >&2
  fail "the installation test in the fresh root failed (see above)"
fi
cat "$work/report.txt"
echo "packages $(basename "$server_deb") and $(basename "$qt_deb") install and work"
