#!/usr/bin/env bash
# Checks the format and every committed model (glTF validator), builds everything (Release, tests and benchmarks) and runs the test suite
# (the soak included), plays every level with `game --demo`, then builds a second tree with clang
# under AddressSanitizer + UndefinedBehaviorSanitizer with libFuzzer coverage (build-asan/), runs
# the test suite there (but for the play-tester's runs, label "play"; the demo's test plays every
# level under the leak checker) and runs every fuzz target for FUZZ_SECONDS (60) each, all at once
# (scripts/fuzz.sh); then builds only the service tests under ThreadSanitizer (build-tsan/) and
# runs them. Any failure, sanitizer report or fuzz finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
./scripts/deps.sh
./scripts/check-format.sh
./scripts/validate-models.sh

# The trees are CMake presets (CMakePresets.json): release in build/, asan in build-asan/, tsan in
# build-tsan/; each test preset carries its timeout and sanitizer options.
cmake --preset release
cmake --build --preset release -j"$jobs"
ctest --preset release -j"$jobs"

echo "== demo: every level played headless by the scripted player =="
# The demo writes only into a folder it made; the script's own one is made afresh each run.
rm -rf build/demo
./build/game --demo build/demo

echo "== sanitizers (address, undefined) and fuzzing, clang =="
# The tree used to be a gcc build: a compiler change needs a fresh cache.
if [ -f build-asan/CMakeCache.txt ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-14$" build-asan/CMakeCache.txt; then
  rm -rf build-asan
fi
cmake --preset asan
cmake --build --preset asan -j"$jobs"
# The suite plays the demo too (Demo.PlaysEveryLevelFromTheSplashToTheGameCompleteDisplay): every
# level under the sanitizers with the leak checker on, failing on a leak or an error line, so the
# tree needs no second demo run here.
ctest --preset asan -j"$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0"
# use_tls=0: the leak checker's exit scan crashes on a dynamic-TLS record of the main thread
# (README, "The sanitizer demo's leak check").
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0:use_tls=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
./scripts/fuzz.sh build-asan "${FUZZ_SECONDS:-60}"

echo "== sanitizer (thread): the service tests =="
# Only the tests labelled "services" (the services' threads and their hand-over to the main
# thread), built at -O0: they run for seconds, and the tree builds a third faster unoptimised.
cmake --preset tsan
cmake --build --preset tsan -j"$jobs"
ctest --preset tsan -j"$jobs"
