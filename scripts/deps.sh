#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
#   ./scripts/deps.sh [PACKAGE...]   also the packages named, when missing
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config qt6-base-dev libboost-dev libtinyxml-dev libloki-dev nlohmann-json3-dev
          libavcodec-dev libavformat-dev libavutil-dev zlib1g-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
          ffmpeg mkvtoolnix openssl coreutils
          clang libclang-rt-14-dev lld qt6-l10n-tools xvfb xauth exfat-fuse exfatprogs
          gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
          gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav "$@")
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
