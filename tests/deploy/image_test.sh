#!/usr/bin/env bash
# The container image as an operator runs it with podman. Builds it with
# scripts/image.sh, checks its size and settings, then, with its data folder
# on one podman volume:
#   1. a container starts (with a read-only root, as in Kubernetes) and a
#      real client creates a character, logs in with the same name and
#      password and paints;
#   2. the map page and /healthz answer, `podman exec NAME quellmoorctl
#      status` answers;
#   3. a second container on the volume while the first runs refuses to
#      start (the data folder's lock) and leaves the first serving;
#   4. `podman stop -t 60` saves: exit status 0, the paint in the map file;
#   5. a new container on the same volume starts with that map, answers
#      `quellmoorctl status` and saves it again with the paint on its stop.
# Everything it starts (containers, the volume, the image, temporary
# folders) is removed at the end, also when a step fails; every wait is
# bounded.
#   image_test.sh BUILD_DIR CLIENT
# BUILD_DIR is the configured and built tree, CLIENT the image_client helper.
# Needs root, podman and mmdebstrap, and the package archive.
#
# Where the cgroups are hybrid (cgroup v1 controllers with the v2 hierarchy
# beside them in /sys/fs/cgroup/unified), crun refuses to start containers.
# The test then runs podman in a mount namespace of its own in which the v2
# hierarchy is unmounted; the host's mounts stay as they are.
set -euo pipefail

fail() { echo "image test: $*" >&2; exit 1; }
step() { echo "--- $*"; }

hybrid_cgroups() {
  [ "$(stat -f -c %T /sys/fs/cgroup 2>/dev/null)" != cgroup2fs ] &&
    [ "$(stat -f -c %T /sys/fs/cgroup/unified 2>/dev/null)" = cgroup2fs ]
}

if [ "${1:-}" = "--in-namespace" ]; then
  shift
  # Only this namespace's copy of the mount: made private first, so that its
  # removal cannot propagate to a peer outside.
  mount --make-private /sys/fs/cgroup/unified
  umount /sys/fs/cgroup/unified
elif hybrid_cgroups; then
  [ "$(id -u)" -eq 0 ] || fail "needs root: mmdebstrap, podman and a mount namespace of its own"
  echo "hybrid cgroups: running podman in a private mount namespace without /sys/fs/cgroup/unified"
  exec unshare -m --propagation unchanged bash "$0" --in-namespace "$@"
fi

build="$(readlink -f "$1")" client="$(readlink -f "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
[ "$(id -u)" -eq 0 ] || fail "needs root: mmdebstrap builds the root in its root mode, podman runs as root"
command -v podman >/dev/null || fail "podman is missing (bash scripts/install-deps.sh installs it)"

id="qm-image-test-$$"
tag="localhost/$id:latest" volume="$id-data"
first="$id-first" second="$id-second" third="$id-third"
work="$(mktemp -d)"
cleanup() {
  podman rm --force --time 0 "$first" "$second" "$third" >/dev/null 2>&1 || true
  podman volume rm --force "$volume" >/dev/null 2>&1 || true
  podman rmi --force "$tag" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# What an earlier run killed outright (ctest's time-out) left behind: its
# process is gone, its containers, volume and image are removed here.
for stale in $(podman ps -a --format '{{.Names}}' | sed -nE 's/^qm-image-test-([0-9]+)-.*/\1/p' | sort -u) \
  $(podman volume ls --format '{{.Name}}' | sed -nE 's/^qm-image-test-([0-9]+)-data$/\1/p') \
  $(podman images --format '{{.Repository}}' | sed -nE 's#^localhost/qm-image-test-([0-9]+)$#\1#p'); do
  kill -0 "$stale" 2>/dev/null && continue
  podman rm --force --time 0 "qm-image-test-$stale-first" "qm-image-test-$stale-second" \
    "qm-image-test-$stale-third" >/dev/null 2>&1 || true
  podman volume rm --force "qm-image-test-$stale-data" >/dev/null 2>&1 || true
  podman rmi --force "localhost/qm-image-test-$stale:latest" >/dev/null 2>&1 || true
done

# This machine's root lacks CAP_SYS_RESOURCE, so podman must not try to raise
# the limits beyond what it has.
limits=(--ulimit nofile=20000:20000 --ulimit nproc=32768:32768)
# The host's network: no bridge and no firewall rules left behind. The
# server and its page listen on 127.0.0.1, on ports the system chooses.
run_flags=(--network=host "${limits[@]}" -v "$volume:/data")
server_flags=(--bind 127.0.0.1 --port 0 --http 127.0.0.1:0 --autosave 0)
# The first container runs as the Kubernetes manifests run it: a read-only
# root, the control socket's folder an empty, writable one of its own. The
# server must write nowhere else than /data and that folder.
read_only=(--read-only --read-only-tmpfs=false --tmpfs /run/quellmoor:rw,mode=1777)

# Waits (at most 60 s) until container $1 has logged event=ready; prints the
# game and web ports.
wait_ready() {
  local name="$1" i log
  for i in $(seq 1 600); do
    log="$(podman logs "$name" 2>&1 || true)"
    if grep -q 'event=ready' <<<"$log"; then
      local port http
      port="$(sed -nE 's/.*event=listening .*port=([0-9]+).*/\1/p' <<<"$log" | head -n1)"
      http="$(sed -nE 's/.*event=http_listening .*port=([0-9]+).*/\1/p' <<<"$log" | head -n1)"
      [ -n "$port" ] && [ -n "$http" ] || { echo "$log" >&2; fail "$name is ready but its log names no ports"; }
      echo "$port $http"
      return 0
    fi
    [ "$(podman inspect --format '{{.State.Running}}' "$name" 2>/dev/null)" = true ] ||
      { echo "$log" >&2; fail "$name ended before it was ready"; }
    sleep 0.1
  done
  echo "$log" >&2
  fail "$name was not ready within 60 s"
}

# Stops container $1 as an operator does and expects a clean save.
stop_and_check() {
  local name="$1" code log
  timeout 90 podman stop -t 60 "$name" >/dev/null || fail "podman stop -t 60 $name failed"
  code="$(podman inspect --format '{{.State.ExitCode}}' "$name")"
  [ "$code" = 0 ] || { podman logs "$name" >&2; fail "$name ended with status $code after podman stop"; }
  # (The log in a variable: grep -q ending a pipe early would fail it.)
  log="$(podman logs "$name" 2>&1)"
  grep -q 'event=map_save .*result=ok' <<<"$log" || { echo "$log" >&2; fail "$name logged no good save on its stop"; }
}

ctl_status() {
  local name="$1" out
  out="$(timeout 30 podman exec "$name" quellmoorctl status)" ||
    fail "podman exec $name quellmoorctl status failed"
  grep -q 'version=' <<<"$out" || fail "quellmoorctl status answered: $out"
  echo "$out"
}

tile_in_map() {
  od -An -tu1 -j $(($1 * 8000 + $2)) -N1 "$3" | tr -d ' '
}

step "building the image"
bash "$here/../../scripts/image.sh" --build "$build" --tag "$tag" | tee "$work/image.txt"

step "the image's settings and size"
size="$(podman image inspect --format '{{.Size}}' "$tag")"
[ "$size" -le 60000000 ] || fail "the image holds $size bytes uncompressed, more than 60 MB"
config() { podman image inspect --format "{{json .Config.$1}}" "$tag"; }
[ "$(config Entrypoint)" = '["/usr/bin/quellmoor-serverd","--data-dir","/data","--bind","0.0.0.0"]' ] ||
  fail "entrypoint is $(config Entrypoint)"
# podman keeps the signal by its number.
case "$(config StopSignal)" in '"SIGTERM"' | '"15"') ;; *) fail "stop signal is $(config StopSignal)" ;; esac
[ "$(config User)" = '"7171:7171"' ] || fail "user is $(config User)"
grep -q '"/data"' <<<"$(config Volumes)" || fail "no volume /data: $(config Volumes)"
grep -q '"7171/tcp"' <<<"$(config ExposedPorts)" || fail "port 7171 not exposed: $(config ExposedPorts)"

step "first container: create a character, log in, paint"
podman volume create "$volume" >/dev/null
podman run -d --name "$first" "${run_flags[@]}" "${read_only[@]}" "$tag" "${server_flags[@]}" >/dev/null
ports="$(wait_ready "$first")"
read -r port http <<<"$ports"
echo "game port $port, web port $http"
painted="$("$client" "$port" Kapselprobe geheim123)" ||
  { podman logs "$first" >&2; fail "create, login and paint over 127.0.0.1:$port failed"; }
read -r x y value < <(sed -nE 's/^x=([0-9]+) y=([0-9]+) value=([0-9]+)$/\1 \2 \3/p' <<<"$painted")
[ -n "${value:-}" ] || fail "the client printed no painted tile: $painted"
echo "painted tile ($x, $y) = $value"

step "the map page and quellmoorctl status"
page="$(curl -sS --max-time 10 "http://127.0.0.1:$http/")" || fail "the map page did not answer"
grep -qi '<html' <<<"$page" || fail "the map page is no HTML page"
ctl_status "$first"

step "/healthz while the game loop ticks"
code="$(curl -sS --max-time 10 -o "$work/healthz" -w '%{http_code}' "http://127.0.0.1:$http/healthz")" ||
  fail "/healthz did not answer"
[ "$code" = 200 ] || fail "/healthz answered $code: $(cat "$work/healthz")"

step "a second container on the same volume refuses to start"
status=0
timeout 30 podman run --name "$second" "${run_flags[@]}" "$tag" "${server_flags[@]}" >"$work/second.log" 2>&1 ||
  status=$?
[ "$status" = 1 ] || { cat "$work/second.log" >&2; fail "the second container ended with status $status, not 1"; }
grep -Eq 'event=data_dir .*result=failed .*msg="in use by pid [0-9]+"' "$work/second.log" ||
  { cat "$work/second.log" >&2; fail "the second container did not say that the data folder is in use"; }
[ "$(podman inspect --format '{{.State.Running}}' "$first")" = true ] || fail "the first container stopped"
ctl_status "$first" >/dev/null

step "podman stop -t 60 saves the paint"
stop_and_check "$first"
map="$(podman volume inspect --format '{{.Mountpoint}}' "$volume")/Server.map"
[ "$(stat -c %s "$map")" = 64000000 ] || fail "the saved map is not 64000000 bytes"
[ "$(stat -c %u:%g "$map")" = 7171:7171 ] || fail "the saved map belongs to $(stat -c %u:%g "$map"), not 7171:7171"
[ "$(tile_in_map "$x" "$y" "$map")" = "$value" ] || fail "tile ($x, $y) in the saved map is not the painted $value"

step "a new container on the same volume starts with the paint"
podman run -d --name "$third" "${run_flags[@]}" "$tag" "${server_flags[@]}" --map load >/dev/null
wait_ready "$third" >/dev/null
grep -q 'event=map_load .*result=ok' <<<"$(podman logs "$third" 2>&1)" || fail "the new container did not load the map"
ctl_status "$third" >/dev/null
# Its stop writes the map it holds: the paint is still there only if it was
# loaded with it.
stop_and_check "$third"
[ "$(tile_in_map "$x" "$y" "$map")" = "$value" ] || fail "the new container's save lost the paint at ($x, $y)"

size_line="$(grep '^image ' "$work/image.txt")"
echo "image test passed: $size_line"
