#!/usr/bin/env bash
# Installs what is missing, builds the optimised tree in build/release and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
if [ ! -f build/release/build.ninja ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRO_TESTS=OFF
fi
cmake --build build/release -j "$(nproc)"
app=build/release/src/app/VideoConverter
if [ -x "$app" ]; then
  exec "$app" "$@"
fi
echo "The program was not built: see the messages above." >&2
exit 1
