#!/usr/bin/env bash
# Installs every Debian package the project builds and runs with.
# Idempotent: installs only what is missing and refreshes the package index
# only when something has to be installed. Both README commands use this list.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libfmt-dev libglm-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libgles-dev libegl-dev libgl1-mesa-dri
  libstb-dev fonts-dejavu-core
  libtinygltf-dev
  libbullet-dev librecast-dev
  clang-format
  libcpp-httplib-dev
  clang-14 libclang-rt-14-dev lld
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "deps: installing ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
