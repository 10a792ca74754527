#!/usr/bin/env bash
# Start-up times of the game, measured from outside over repeated runs (the whole process: loading
# the program, opening the renderer, loading the scene, the first frame and the exit after it).
#
#   headless  game --headless --scene 3 --frames 1: start to the first gameplay frame
#   window    game --frames 1 in a window under Xvfb: cold start to the splash's first frame
#   peer      (optional) another engine's headless build, given by PEER_HEADLESS_BIN, running an
#             empty project whose main scene quits in its first frame, timed in turn with ours
#             in the same sitting
#
# Usage: bench/compare/startup.sh [BUILD_DIR]      (default: build)
# Settings (environment):
#   RUNS=20                 runs of each command (after one warm-up run)
#   STARTUP_DISPLAY=:95     the X display to start Xvfb on for the window run (skipped without Xvfb)
#   PEER_HEADLESS_BIN=PATH  the peer's headless binary; without it the peer is not run
#   PEER_PROJECT_FILE=NAME  the peer's project file name (default: "project." and the binary's
#                           name up to its first digit or dash)
#   PEER_ARGS="--path {}"   the peer's arguments; {} is the generated project's folder
#
# Timing uses the build's startup_timer (bench/compare/startup_timer.cpp: wall and CPU time of each
# whole process, medians, the peer in turn pair by pair), else hyperfine, else a loop of its own
# (wall time only). Pin it to quiet cores (taskset -c ...) and note the load average it prints.
# docs/performance.md ("Start-up") keeps the latest figures.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
game=$build/game
timer=$build/bench/compare/startup_timer
runs=${RUNS:-20}
display=${STARTUP_DISPLAY:-:95}

if [[ ! -x $game ]]; then
    echo "startup.sh: no game binary at $game (build it first: cmake --build $build --target game)" >&2
    exit 2
fi
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "startup.sh: RUNS must be a whole number > 0, got '$runs'" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/startup.XXXXXX")
xvfb_pid=""
cleanup() {
    if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# Each command runs with its own data folder, made before the warm-up run, so every counted run
# starts a returning player's game with the same stored progress.
mkdir -p "$work/data"

# time_cmd LABEL CMD... : prints the timer's report for CMD.
time_cmd() {
    local label=$1
    shift
    echo "== $label: $*"
    if [[ -x $timer ]]; then
        "$timer" -n "$runs" -w 1 -- "$@"
    elif command -v hyperfine >/dev/null; then
        hyperfine -N --warmup 1 --runs "$runs" "$(printf '%q ' "$@")"
    else
        local t=()
        "$@" >/dev/null 2>&1 || true
        for ((i = 0; i < runs; i++)); do
            local s e
            s=$(date +%s%N)
            "$@" >/dev/null 2>&1 || true
            e=$(date +%s%N)
            t+=($(((e - s) / 1000)))
        done
        printf '%s\n' "${t[@]}" | sort -n |
            awk '{v[NR] = $1} END {printf "wall ms: min %.1f  median %.1f  max %.1f  (%d runs)\n", v[1] / 1e3, v[int((NR + 1) / 2)] / 1e3, v[NR] / 1e3, NR}'
    fi
}

headless=("$game" --headless --scene 3 --frames 1 --data-dir "$work/data")

# The peer's project: one scene with one node whose script ends the program in its first frame.
peer=()
if [[ -n ${PEER_HEADLESS_BIN:-} ]]; then
    if [[ ! -x $PEER_HEADLESS_BIN ]]; then
        echo "startup.sh: PEER_HEADLESS_BIN '$PEER_HEADLESS_BIN' is not an executable" >&2
        exit 2
    fi
    stem=$(basename "$PEER_HEADLESS_BIN")
    stem=${stem%%[0-9-]*}
    project=$work/peer
    mkdir -p "$project"
    cat >"$project/${PEER_PROJECT_FILE:-project.$stem}" <<'EOF'
config_version=4

[application]
config/name="startup"
run/main_scene="res://main.tscn"
EOF
    cat >"$project/main.tscn" <<'EOF'
[gd_scene load_steps=2 format=2]

[ext_resource path="res://main.gd" type="Script" id=1]

[node name="Main" type="Node"]
script = ExtResource( 1 )
EOF
    cat >"$project/main.gd" <<'EOF'
extends Node

func _process(_delta):
	get_tree().quit()
EOF
    args=${PEER_ARGS:-"--path {}"}
    read -r -a peer_args <<<"${args//\{\}/$project}"
    peer=("$PEER_HEADLESS_BIN" "${peer_args[@]}")
fi

echo "startup.sh: $(date -u +%FT%TZ), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $runs runs each"

if ((${#peer[@]})) && [[ -x $timer ]]; then
    # In turn, pair by pair: the ratio holds even while the machine's speed drifts.
    echo "== headless first gameplay frame (A) against the peer's first frame (B)"
    "$timer" -n "$runs" -w 1 -- "${headless[@]}" --vs "${peer[@]}"
else
    time_cmd "headless: start to the first gameplay frame" "${headless[@]}"
    if ((${#peer[@]})); then time_cmd "peer: headless start to its first frame" "${peer[@]}"; fi
fi

if command -v Xvfb >/dev/null; then
    if ! DISPLAY=$display xdpyinfo >/dev/null 2>&1; then
        Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 50); do
            DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break
            sleep 0.1
        done
    fi
    mkdir -p "$work/data-window"
    time_cmd "window: cold start to the splash's first frame (Xvfb $display)" \
        env DISPLAY="$display" "$game" --frames 1 --data-dir "$work/data-window"
else
    echo "== window: skipped (no Xvfb)"
fi
