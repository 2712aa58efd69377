#!/usr/bin/env bash
# Installs what is missing, builds and runs every test with CTest:
# - build/test: clang with AddressSanitizer + UndefinedBehaviorSanitizer, every
#   suite but the media suites (tests/MediaSuites.cmake), and the libFuzzer
#   targets, which CTest runs briefly on seeds made with ffmpeg and the fixture
#   writers (the parser's code carries libFuzzer's coverage hooks in this tree);
# - build/media: an optimised build of the same sources running the media suites
#   (conversion tables and whole-output checks that spend their time in ffmpeg and
#   the codecs); the Debian packages are made from it and checked as installed
#   (scripts/package.sh).
# Both trees share the fixtures in build/media-cache. CTest runs each test program's
# tests in shards of a few tests per process (KAVRO_TESTS_PER_PROCESS); a test that
# runs longer than 300 s fails all the same. The CPU time of each step is printed at
# the end.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
jobs=$(nproc)
media="$PWD/build/media-cache"
steps=()
last_cpu=0
cpu_file=$(mktemp)
trap 'rm -f "$cpu_file"' EXIT
# CPU seconds (user + system) of this script's finished children so far, from
# `times` run in this shell itself (a subshell starts its count anew): call it
# as `cpu_now` and read $cpu.
cpu=0
cpu_now() {
  times > "$cpu_file"
  cpu=$(python3 - "$cpu_file" <<'PY'
import re, sys
line = open(sys.argv[1]).read().splitlines()[-1]
print(round(sum(int(m) * 60 + float(s) for m, s in re.findall(r'(\d+)m([\d.]+)s', line))))
PY
)
}
step_done() {
  cpu_now
  steps+=("$1: $((cpu - last_cpu)) CPU s")
  last_cpu=$cpu
}

# A sanitizer tree configured with another compiler (before the fuzz targets
# moved into it) is made anew.
if [ -f build/test/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++' build/test/CMakeCache.txt; then
  rm -rf build/test
fi
if [ ! -f build/test/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRO_SANITIZE=ON \
    -DKAVRO_FUZZ=ON -DKAVRO_TESTS=ON -DKAVRO_TEST_SET=unit -DKAVRO_MEDIA_CACHE="$media"
else
  cmake build/test -DKAVRO_TEST_SET=unit -DKAVRO_MEDIA_CACHE="$media" >/dev/null
fi
cmake --build build/test -j "$jobs"
step_done "sanitizer build"
# The optimised tree stays on g++: clang -O2 built it barely cheaper, and this
# keeps the product building with both compilers.
if [ ! -f build/media/build.ninja ]; then
  cmake -S . -B build/media -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRO_TESTS=ON \
    -DKAVRO_TEST_SET=media -DKAVRO_MEDIA_CACHE="$media"
fi
cmake --build build/media -j "$jobs" --target test_executables
step_done "media build"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
status=0
# The Debian packages, made from the optimised tree and checked as a user's
# machine meets them.
if ! ./scripts/package.sh build/media; then
  echo "The packages failed their checks: see the messages above." >&2
  status=1
fi
step_done "packages"
passed=0
failed=0
gpassed=0
gfailed=0
# Runs CTest in one tree and adds its counts to the totals.
run_tree() {
  local log=build/$1/ctest-output.log
  shift
  (cd "${log%/*}" && ctest --output-on-failure -j "$jobs" --timeout 300 "$@") 2>&1 | tee "$log" || status=1
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -z "$line" ]; then
    status=1
    return
  fi
  local nfail ntotal
  nfail=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  ntotal=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  failed=$((failed + nfail))
  passed=$((passed + ntotal - nfail))
  # A CTest test runs a shard of a program's GoogleTest tests: their own
  # counts come from each program's summary lines in CTest's log.
  local counts
  counts=$(awk '/^\[  PASSED  \] [0-9]+ tests?\.$/ { p += $4 }
                /^\[  FAILED  \] [0-9]+ tests?, listed below:$/ { f += $4 }
                END { print p + 0, f + 0 }' "${log%/*}/Testing/Temporary/LastTest.log" 2>/dev/null || echo "0 0")
  gpassed=$((gpassed + ${counts% *}))
  gfailed=$((gfailed + ${counts#* }))
}
run_tree media "$@"
step_done "media tests"
run_tree test "$@"
step_done "sanitizer tests"

echo "CPU time of this run (user + system):"
printf '  %s\n' "${steps[@]}"
cpu_now
echo "  total: $cpu CPU s"
[ $failed -eq 0 ] || status=1
[ $status -eq 0 ] || python3 scripts/failure-summary.py build/media build/test
echo "tests: $passed passed, $failed failed (GoogleTest tests in them: $gpassed passed, $gfailed failed)"
exit $status
