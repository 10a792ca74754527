#!/usr/bin/env bash
# Checks the format, builds everything (Release, tests and benchmarks) and runs the test suite,
# plays every level with `game --demo`, then builds the tests again under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
# and runs them there, then builds only the service tests under ThreadSanitizer (build-tsan/);
# any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
./scripts/deps.sh
./scripts/check-format.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

echo "== demo: every level played headless by the scripted player =="
./build/game --demo build/demo

echo "== sanitizers (address, undefined) =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DGAME_SANITIZE=ON -DGAME_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600

echo "== sanitizer (thread): the service tests =="
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DGAME_SANITIZE_THREAD=ON -DGAME_BUILD_BENCH=OFF
cmake --build build-tsan -j"$jobs" --target services_test game_services_test
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 600 \
  -R '^(AdNetwork|Cases/AdLoad|Online|Consent|ServiceSettings|AdsManager|Cases/Interstitial|RewardTest|RemoteConfig|Cases/Remote|StartupTest|Cases/Startup|ConsentFlow|Placements)'
