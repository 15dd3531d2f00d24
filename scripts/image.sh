#!/usr/bin/env bash
# Builds the container image of the unattended server, offline from the
# package archive this machine's apt uses:
#   1. the quellmoor-server package, freshly made with cpack from BUILD_DIR;
#   2. a Debian 12 root made by mmdebstrap that holds that package and the
#      libraries its Depends line names, unpacked only (variant "extract": no
#      shell, no dpkg, no apt: only the server, quellmoorctl and
#      quellmoor-map run in it);
#   3. without documentation, manual pages and translations; with a fixed
#      user and group quellmoor (7171:7171) that own /data and the control
#      socket's folder /run/quellmoor;
#   4. imported with `podman import`, the entrypoint and the rest set with
#      --change.
#   image.sh [--build DIR] [--tag NAME] [--keep-tar FILE]
# --build: the configured and built tree (default build/ of this checkout).
# --tag: the image's name (default localhost/quellmoor-server:VERSION, also
# tagged :latest). --keep-tar: also keep the root's tarball there.
# Prints the image's name, size and contents at the end. Needs root
# (mmdebstrap's root mode), mmdebstrap and podman.
set -euo pipefail

fail() { echo "image.sh: $*" >&2; exit 1; }

root_dir="$(cd "$(dirname "$0")/.." && pwd)"
build="$root_dir/build" tag="" keep_tar=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --tag) tag="$2"; shift 2 ;;
    --keep-tar) keep_tar="$2"; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) fail "unknown argument $1 (see --help)" ;;
  esac
done

[ "$(id -u)" -eq 0 ] || fail "needs root: mmdebstrap makes the root in its root mode"
command -v mmdebstrap >/dev/null || fail "mmdebstrap is missing (bash scripts/install-deps.sh installs it)"
command -v podman >/dev/null || fail "podman is missing (bash scripts/install-deps.sh installs it)"
[ -f "$build/CPackConfig.cmake" ] || fail "$build is no configured build tree (bash scripts/build.sh first)"
[ -x "$build/bin/quellmoor-serverd" ] || fail "$build/bin/quellmoor-serverd is not built (bash scripts/build.sh first)"

# The image's fixed user and group; the Kubernetes manifests name the same.
readonly uid=7171 gid=7171

work="$(mktemp -d)"
# A failed mmdebstrap run may leave the package's bind mount in the root.
cleanup() {
  awk -v w="$work/" 'index($5, w) == 1 {print $5}' /proc/self/mountinfo | sort -r | xargs -r -n1 umount 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# 1. The headless package alone.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" -D CPACK_COMPONENTS_ALL=server \
  >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb="$(ls "$work"/deb/quellmoor-server_*.deb 2>/dev/null | head -n1)"
[ -n "$deb" ] || fail "cpack made no quellmoor-server package"
version="$(dpkg-deb --field "$deb" Version)"
[ -n "$tag" ] || tag="localhost/quellmoor-server:$version"

# 2. The root, from every apt source file that names Debian 12 (bookworm).
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && grep -Eq '^[^#]*(^|[[:space:]])bookworm([-[:space:]]|$)' "$f" && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || fail "no apt source for Debian 12 (bookworm) in /etc/apt/sources.list(.d)"

# The package comes in through the file-mirror-automount hooks: a bind mount
# of it, which their customize hook removes again. The extract variant runs
# no customize hooks, so that one runs as an extract hook.
echo "making the image's root with mmdebstrap from ${sources[*]}"
mmdebstrap --mode=root --variant=extract --format=directory \
  --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount \
  --include="$deb" \
  --extract-hook="ls \"\$1/var/cache/apt/archives\" >$work/debs.txt" \
  --extract-hook=/usr/share/mmdebstrap/hooks/file-mirror-automount/customize00.sh \
  bookworm "$work/root" "${sources[@]}" >"$work/mmdebstrap.log" 2>&1 ||
  { tail -n 30 "$work/mmdebstrap.log" >&2; fail "mmdebstrap failed (see above)"; }
r="$work/root"
[ -x "$r/usr/bin/quellmoor-serverd" ] && [ -x "$r/usr/bin/quellmoorctl" ] ||
  fail "the root lacks /usr/bin/quellmoor-serverd or /usr/bin/quellmoorctl"
# What the packages were (the extract hook listed them while they were there).
packages="$(sed -nE 's/^([^_]+)_.*\.deb$/\1/p' "$work/debs.txt" | tr '\n' ' ')"

# 3. Nothing that the server does not need at run time: no documentation,
# manual pages, translations or anything else of /usr/share but the map
# page's library, no character set converters (the server uses no iconv),
# no traces of apt; of the package's programs the server, its control
# tool and the map tool (the terminal console needs a terminal, the units a
# systemd).
find "$r/usr/share" -mindepth 1 -maxdepth 1 ! -name javascript -exec rm -rf {} +
rm -rf "$r/usr/lib/x86_64-linux-gnu/gconv" "$r/usr/lib/systemd" "$r/lib/systemd" \
  "$r/etc/quellmoor" "$r/var/cache" "$r/var/lib/apt" "$r/var/log" "$r/etc/apt" "$r/run/mmdebstrap"
rm -f "$r/usr/bin/quellmoor-server-tty"
# The accounts, folders and files a process expects; the libraries' cache is
# made from outside (the root has no ldconfig of its own).
mkdir -p "$r/etc" "$r/tmp" "$r/data" "$r/run/quellmoor" "$r/proc" "$r/sys" "$r/dev" "$r/root"
chmod 1777 "$r/tmp"
printf 'root:x:0:0:root:/root:/usr/sbin/nologin\nquellmoor:x:%d:%d:Quellmoor server:/data:/usr/sbin/nologin\n' \
  "$uid" "$gid" >"$r/etc/passwd"
printf 'root:x:0:\nquellmoor:x:%d:\n' "$gid" >"$r/etc/group"
printf 'passwd: files\ngroup: files\nhosts: files\n' >"$r/etc/nsswitch.conf"
printf '127.0.0.1 localhost\n' >"$r/etc/hosts"
chown "$uid:$gid" "$r/data" "$r/run/quellmoor"
chmod 0750 "$r/data" "$r/run/quellmoor"
ldconfig -r "$r"
tar --numeric-owner --xattrs -C "$r" -cf "$work/root.tar" .

# 4. The image.
podman import \
  --change 'ENTRYPOINT ["/usr/bin/quellmoor-serverd", "--data-dir", "/data", "--bind", "0.0.0.0"]' \
  --change 'CMD []' \
  --change "USER $uid:$gid" \
  --change 'WORKDIR /data' \
  --change 'ENV RUNTIME_DIRECTORY=/run/quellmoor' \
  --change 'ENV QUELLMOOR_CONTROL_SOCKET=/run/quellmoor/control.sock' \
  --change 'STOPSIGNAL SIGTERM' \
  --change 'VOLUME /data' \
  --change 'EXPOSE 7171' \
  --change "LABEL org.opencontainers.image.title=quellmoor-server org.opencontainers.image.version=$version" \
  --message "quellmoor-server $version" \
  "$work/root.tar" "$tag" >"$work/import.log" 2>&1 ||
  { cat "$work/import.log" >&2; fail "podman import failed"; }
case "$tag" in
  */quellmoor-server:"$version") podman tag "$tag" "${tag%:*}:latest" ;;
esac
[ -z "$keep_tar" ] || cp "$work/root.tar" "$keep_tar"

size="$(podman image inspect --format '{{.Size}}' "$tag")"
echo "image $tag: $size bytes uncompressed ($((size / 1000000)) MB)"
echo "  largest parts:"
tar -tvf "$work/root.tar" | awk '$3 > 300000 {printf "    %9d %s\n", $3, $6}' | sort -rn | head -n 12
echo "  packages: $packages quellmoor-server"
