#!/usr/bin/env bash
# Installs the Debian 12 packages the server, its consoles and its tests need.
# Does nothing when all of them are there already. Uses sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libsodium-dev libzstd-dev zstd libsystemd-dev libpng-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev time
  qt6-base-dev
  libncurses-dev tmux libxcb1-dev
  xvfb xauth
  clang libclang-rt-14-dev
  systemd dpkg-dev file
  libmicrohttpd-dev libjs-leaflet chromium prometheus nodejs
  fail2ban                                       # fail2ban-regex checks the shipped filter
  scdoc                                          # manual pages
  mmdebstrap debian-archive-keyring gpg mount lintian  # the package test
  podman curl                                    # the container image's test
)
# The Kubernetes manifests' test renders them with kubectl and checks them
# with Node.js: Debian's packages where the machine brings none of its own.
command -v kubectl >/dev/null || packages+=(kubernetes-client)
command -v node >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
