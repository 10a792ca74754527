#!/usr/bin/env bash
# Checks the format and every committed model (glTF validator), builds everything (Release, tests and benchmarks) and runs the test suite
# (the soak included), plays every level with `game --demo`, then builds a second tree with clang
# under AddressSanitizer + UndefinedBehaviorSanitizer with libFuzzer coverage (build-asan/), runs
# the test suite there and runs every fuzz target for FUZZ_SECONDS (60) each, all at once
# (scripts/fuzz.sh); then builds only the service tests under ThreadSanitizer (build-tsan/) and
# runs them. Any failure, sanitizer report or fuzz finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
./scripts/deps.sh
./scripts/check-format.sh
./scripts/validate-models.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

echo "== demo: every level played headless by the scripted player =="
./build/game --demo build/demo

echo "== sanitizers (address, undefined) and fuzzing, clang =="
# The tree used to be a gcc build: a compiler change needs a fresh cache.
if [ -f build-asan/CMakeCache.txt ] && ! grep -q "^CMAKE_CXX_COMPILER:FILEPATH=.*clang++-14$" build-asan/CMakeCache.txt; then
  rm -rf build-asan
fi
CC=clang-14 CXX=clang++-14 cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DGAME_SANITIZE=ON -DGAME_FUZZ=ON -DGAME_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600
./scripts/fuzz.sh build-asan "${FUZZ_SECONDS:-60}"

echo "== sanitizer (thread): the service tests =="
# -O0: the service tests run for seconds only, and the tree builds a third faster unoptimised.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
  -DGAME_SANITIZE_THREAD=ON -DGAME_BUILD_BENCH=OFF
cmake --build build-tsan -j"$jobs" --target services_test game_services_test
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 600 \
  -R '^(AdNetwork|Cases/AdLoad|Online|Consent|ServiceSettings|AdsManager|Cases/Interstitial|RewardTest|RemoteConfig|Cases/Remote|StartupTest|Cases/Startup|ConsentFlow|Placements)'
