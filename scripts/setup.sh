#!/usr/bin/env bash
# Installs every Debian package that the build, the tools and the tests need.
# Idempotent; run as root or as a normal user with sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  juce-modules-source-data
  libboost-dev
  libfftw3-dev
  libcairo2-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libx11-dev libx11-xcb-dev libxcb1-dev libxext-dev libgl-dev libosmesa6-dev
  libgl1-mesa-dri libglx-mesa0
  libsndfile1-dev
  xvfb xauth x11-utils
  # run-time libraries of the conformance tools (../shared/tools)
  libasound2 libfontconfig1 libfreetype6 libpng16-16 libbrotli1 libexpat1 zlib1g
  clang libclang-rt-14-dev
  ardour
)

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "setup: run as root or install sudo" >&2
  exit 1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
