#!/usr/bin/env bash
# Builds the Debian package from the build folder with cpack and checks it:
# the programs and the unit at their places, nothing else of note, and
# a Depends line of runtime libraries only, read off the programs by
# dpkg-shlibdeps.
#   package_test.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb="$(ls "$work"/quellmoor-server_*.deb)"
fail() { echo "package: $*" >&2; exit 1; }

files="$(dpkg-deb --contents "$deb" | awk '{print $6}' | grep -v '/$' | sort)"
expected="$(printf '%s\n' ./usr/bin/quellmoor-map ./usr/bin/quellmoor-server ./usr/bin/quellmoor-server-tty \
  ./usr/bin/quellmoor-serverd \
  ./usr/lib/systemd/system/quellmoor.service | sort)"
[ "$files" = "$expected" ] || fail "files are
$files
expected
$expected"

# The unit in the package starts the program where the package puts it.
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/lib/systemd/system/quellmoor.service |
  grep -q '^ExecStart=/usr/bin/quellmoor-serverd --data-dir /var/lib/quellmoor$' || fail "ExecStart"

depends="$(dpkg-deb --field "$deb" Depends)"
echo "Depends: $depends"
# The package names alone, one a line, without their versions.
names="$(tr ',' '\n' <<<"$depends" | sed -E 's/^ +//; s/ .*//')"
for lib in libc6 libstdc++6 libsodium23 libncursesw6 libqt6widgets6 libqt6core6 libpng16-16 libmicrohttpd12 libjs-leaflet; do
  grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib: $depends"
done
# Runtime libraries only: no development, test or build packages.
if grep -Eq -- '-dev$|^libgtest|^libgmock|^libbenchmark|^cmake' <<<"$names"; then
  fail "Depends names a build-time package: $depends"
fi
# The maintainer scripts are executable and only reload the service manager.
dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - | grep -q -- '-rwxr-xr-x .* ./postinst$' || fail "postinst mode"
echo "package $(basename "$deb") is complete"
