#!/usr/bin/env bash
# Runs every fuzz target of a GAME_FUZZ build (see scripts/test.sh) for a while, all at the
# same time, seeded from tests/fuzz/corpus/<target> and tests/fuzz/regressions/<target>, with
# the dictionary tests/fuzz/<target>.dict.
# New inputs collect in <build>/fuzz/<target>/corpus (kept between runs, never committed).
# Any crash, leak, timeout or out-of-memory fails the run, unless its report matches a
# "crash" line of tests/fuzz/known_issues.txt; each one found is printed with the command
# that replays it and where to copy it to keep it as a regression input.
#   scripts/fuzz.sh [build dir (build-asan)] [seconds per target (60)]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-asan}"
seconds="${2:-60}"
targets=(scene_fuzz prefs_fuzz driver_fuzz model_fuzz)
known=tests/fuzz/known_issues.txt

# The targets write their inputs (and the preference store its fsyncs) to scratch files:
# in memory when the machine has it.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
TMPDIR="$(mktemp -d "${TMPDIR:-/tmp}/game_fuzz.XXXXXX")"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

# Lines "regression <target> <file>", "crash <target> <extended regex>" and
# "flags <target> <libFuzzer flags>".
known_files() { grep -E "^regression $1 " "$known" 2>/dev/null | awk '{print $3}' || true; }
known_crash() {
    local target="$1" report="$2" pattern t _
    while read -r _ t pattern; do
        [ "$t" = "$target" ] && grep -Eq -- "$pattern" "$report" && return 0
    done < <(grep -E '^crash ' "$known" 2>/dev/null || true)
    return 1
}

run_one() {
    local t="$1" bin="$build/tests/fuzz/$1" out="$build/fuzz/$1"
    rm -rf "$out/seeds" "$out/artifacts" && mkdir -p "$out/corpus" "$out/seeds" "$out/artifacts"
    cp tests/fuzz/corpus/"$t"/* "$out/seeds/"
    local skip
    skip="$(known_files "$t")"
    for f in tests/fuzz/regressions/"$t"/*; do
        [ -e "$f" ] || continue
        grep -qxF "$(basename "$f")" <<<"$skip" || cp "$f" "$out/seeds/"
    done
    # -fork: a crash ends one child, not the run; every finding lands in artifacts/.
    # -detect_leaks=0: a leak check after every input that keeps a cache costs 20x the
    # speed; leaks still fail at each child's exit and in the replay tests.
    local dict=() flags=()
    [ -f "tests/fuzz/$t.dict" ] && dict=(-dict="tests/fuzz/$t.dict")
    read -r -a flags <<<"$(grep -E "^flags $t " "$known" 2>/dev/null | cut -d' ' -f3- | tr '\n' ' ' || true)"
    "$bin" "${dict[@]}" "${flags[@]}" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -detect_leaks=0 \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -artifact_prefix="$out/artifacts/" "$out/corpus" "$out/seeds" >"$out/fuzz.log" 2>&1 || true
}

for t in "${targets[@]}"; do
    [ -x "$build/tests/fuzz/$t" ] || { echo "fuzz: $build/tests/fuzz/$t is missing; build with GAME_FUZZ=ON"; exit 2; }
done
echo "== fuzzing ${targets[*]} for ${seconds} s each, in parallel =="
pids=()
for t in "${targets[@]}"; do
    run_one "$t" &
    pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

failed=0
for t in "${targets[@]}"; do
    out="$build/fuzz/$t"
    execs="$(grep -oE 'exec/s:? [0-9]+' "$out/fuzz.log" | tail -1 || true)"
    echo "fuzz: $t: $(find "$out/corpus" -type f | wc -l) inputs in the corpus${execs:+, $execs}"
    if grep -q "ERROR: libFuzzer" "$out/fuzz.log" && [ -z "$(ls -A "$out/artifacts")" ]; then
        echo "fuzz: $t: the fuzzer itself failed:"; tail -20 "$out/fuzz.log"; failed=1
    fi
    for a in "$out"/artifacts/*; do
        [ -e "$a" ] || continue
        report="$a.report"
        timeout 60 "$build/tests/fuzz/$t" "$a" >"$report" 2>&1 || true
        if known_crash "$t" "$report"; then
            echo "fuzz: $t: known issue (tests/fuzz/known_issues.txt): $a"
            continue
        fi
        failed=1
        echo "fuzz: $t: FOUND $(basename "$a")"
        grep -m1 -E "ERROR: |runtime error:|terminate called|Assertion" "$report" || true
        grep -m6 -E "^ +#[0-9]+ " "$report" || true
        echo "  replay: $build/tests/fuzz/$t $a"
        echo "  once fixed, keep it: cp $a tests/fuzz/regressions/$t/<what-it-is>"
    done
done
exit "$failed"
