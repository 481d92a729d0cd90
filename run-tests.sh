#!/usr/bin/env bash
# Runs the whole test suite three ways: an optimised build, the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded
# tests (suites named *Threaded*) under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

step() { printf '\n==== %s\n' "$*"; }

xvfb_pid=""
corpus=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  if [ -n "$corpus" ]; then rm -rf "$corpus"; fi
}
trap cleanup EXIT

# One X server for the whole run: the editor tests open their windows on it
# (and skip, saying why, when there is none). -displayfd picks a free
# display number, so parallel runs on one machine do not collide.
start_xvfb() {
  if ! command -v Xvfb >/dev/null; then
    echo "No Xvfb: the editor tests will be skipped"
    return
  fi
  local number_file
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$number_file" \
    >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$number_file" ] && break
    sleep 0.05
  done
  if [ -s "$number_file" ]; then
    # Mesa's software renderer, also on machines with a GPU.
    export DISPLAY=":$(tr -d '\n' <"$number_file")" LIBGL_ALWAYS_SOFTWARE=1
  else
    echo "Xvfb did not start: the editor tests will be skipped"
  fi
  rm -f "$number_file"
}
start_xvfb

step "Release build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs"

step "AddressSanitizer and UndefinedBehaviorSanitizer (float-to-int overflow included)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVELTRANE_SANITIZE=address,undefined,float-cast-overflow -DVELTRANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan
# Returned frames stay poisoned: a thread that reads a local of a function
# that has returned (a render thread reading a finished test's variable) is
# caught.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

step "ThreadSanitizer over the threaded tests"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVELTRANE_SANITIZE=thread -DVELTRANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R Threaded

step "The Debian package: built, its contents and dependencies checked, renders when unpacked"
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANE_PACKAGE=ON \
  -DVELTRANE_BUILD_TESTS=OFF -DVELTRANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-deb
rm -f build-deb/*.deb
(cd build-deb && cpack -G DEB >/dev/null)
bash tests/package/check_deb.sh build-deb/*.deb

step "OSC dispatcher under libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELTRANE_SANITIZE=address,undefined -DVELTRANE_FUZZ=ON \
  -DVELTRANE_BUILD_TESTS=OFF -DVELTRANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target osc_fuzz chunk_fuzz
# Standard output (the server's one line per bad message) is closed. First
# every packet of the committed corpus once, then a fixed number of
# mutations from a fixed seed: the same run every time.
fuzz=(./build-fuzz/tests/fuzz/osc_fuzz -close_fd_mask=1 -rss_limit_mb=2048 -timeout=10)
VELTRANE_RESOURCES="$PWD/resources" "${fuzz[@]}" tests/fuzz/corpus/*
corpus=$(mktemp -d)
cp tests/fuzz/corpus/* "$corpus"
VELTRANE_RESOURCES="$PWD/resources" "${fuzz[@]}" -seed=1 -runs=3000000 -print_final_stats=1 \
  "$corpus"

step "The state chunk reader and effSetChunk under libFuzzer"
# The same: the committed corpus once, then mutations from a fixed seed.
# Standard error (the plug-in's one line per refused chunk) is closed.
chunkfuzz=(./build-fuzz/tests/fuzz/chunk_fuzz -close_fd_mask=2 -rss_limit_mb=2048 -timeout=10)
"${chunkfuzz[@]}" tests/fuzz/chunk-corpus/*
corpus=$(mktemp -d)
cp tests/fuzz/chunk-corpus/* "$corpus"
"${chunkfuzz[@]}" -seed=1 -runs=20000 -print_final_stats=1 "$corpus"
