#!/usr/bin/env bash
# Builds the Debian packages kavro (desktop program) and kavro-cli (command
# line) with CPack and checks them (packaging/check-packages.sh).
#   ./scripts/package.sh [TREE]   an optimised tree, build/release by default
# The packages land in TREE/packages.
set -euo pipefail
cd "$(dirname "$0")/.."
# What the build needs, and the packaging and checking tools.
./scripts/deps.sh dpkg-dev lintian desktop-file-utils appstream man-db shared-mime-info bash-completion \
                  strace libglib2.0-bin file

tree=${1:-build/release}
if [ ! -f "$tree/build.ninja" ]; then
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRO_TESTS=OFF
fi
cmake --build "$tree" -j "$(nproc)"
rm -rf "$tree/packages"
(cd "$tree" && cpack -G DEB --config KavroCPackConfig.cmake >/dev/null)
ls "$tree"/packages/*.deb
./packaging/check-packages.sh "$tree"/packages/*.deb
