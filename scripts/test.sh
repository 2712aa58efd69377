#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer tree in build/test and runs every test.
# When clang is present, the libFuzzer targets are built in build/fuzz and CTest runs
# each one briefly on seeds made with ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
jobs=$(nproc)
fuzz_args=()
if command -v clang++ >/dev/null 2>&1; then
  if [ ! -f build/fuzz/build.ninja ]; then
    CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKAVRO_FUZZ=ON -DKAVRO_TESTS=OFF >/dev/null
  fi
  cmake --build build/fuzz -j "$jobs"
  fuzz_args=(-DKAVRO_FUZZ_DIR="$PWD/build/fuzz")
fi
if [ ! -f build/test/build.ninja ]; then
  cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRO_SANITIZE=ON -DKAVRO_TESTS=ON "${fuzz_args[@]}"
elif [ ${#fuzz_args[@]} -gt 0 ]; then
  cmake build/test "${fuzz_args[@]}" >/dev/null
fi
cmake --build build/test -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
cd build/test
ctest --output-on-failure -j "$jobs" --timeout 900 "$@"
