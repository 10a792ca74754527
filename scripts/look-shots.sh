#!/usr/bin/env bash
# Writes the look's screenshots into docs/look/: every level's start (from the demo's scripted
# player), the hunted night's and one endless night's start, and the ice-cream man in each state
# (the gameplay scene driven with his AI off; his state is set for his eyes, which glow only while
# he chases).
# Needs a built game (build/game).
set -euo pipefail
cd "$(dirname "$0")/.."
out=docs/look
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
build/game --demo "$tmp/demo" | grep -E "^level|^demo" || true
for i in 0 1 2 3 4 5 6 7; do cp "$tmp/demo/level_${i}_start.png" "$out/level_$i.png"; done
{
  echo '{"cmd":"load","scene":"gameplay","mode":"now"}'
  echo '{"cmd":"step","frames":65}'
  echo '{"cmd":"consent","action":"decline"}'
  for c in EnemyAgentBehavior Patrolling NavAgent EnemyPresence States; do
    echo "{\"cmd\":\"set\",\"path\":\"IceCreamMan\",\"component\":\"$c\",\"field\":\"enabled\",\"value\":false}"
  done
  # The chase's screen-edge pulse would frame the pictures in red.
  echo '{"cmd":"set","path":"IceCreamMan","component":"EnemyPresence","field":"edgePulse","value":false}'
  echo '{"cmd":"teleport","path":"IceCreamMan","position":[0,0,-5.4],"rotation":[0,200,0]}'
  op() { echo "{\"cmd\":\"call\",\"path\":\"IceCreamMan\",\"component\":\"AnimatorHandler\",\"op\":\"$1\",\"arg\":$2}"; }
  state() { echo "{\"cmd\":\"call\",\"path\":\"IceCreamMan\",\"component\":\"EnemyAgentBehavior\",\"op\":\"SwitchState\",\"arg\":\"$1\"}"; }
  shot() {
    echo "{\"cmd\":\"step\",\"frames\":$2}"
    echo "{\"cmd\":\"screenshot\",\"file\":\"$out/man_$1.png\"}"
    echo '{"cmd":"get","path":"IceCreamMan","component":"MeshRenderer","field":"currentClip"}'
  }
  state Idle; op SetAnimatorSpeed 0; shot idle 40
  state Patrolling; op SetAnimatorSpeed 0.4; shot walk 30
  state Chasing; op SetAnimatorSpeed 1.0; shot run 26
  state Attack; op SetAnimatorSpeed 0; op Toggle_Kick true; shot attack 23
  state HeadAche; op Toggle_Kick false; op Toggle_Looking true; shot search 36
  echo '{"cmd":"quit"}'
} | build/game --headless --data-dir "$tmp/data" --drive - 2>/dev/null | grep -E '"result":"' || true
# The other ways of playing: the hunted night and the endless night of seed 42.
night() {
  { echo '{"cmd":"step","frames":90}'; echo "{\"cmd\":\"screenshot\",\"file\":\"$out/$1.png\"}"; echo '{"cmd":"quit"}'; } |
    build/game --headless --data-dir "$tmp/data_$1" --drive - "${@:2}" 2>/dev/null | grep -E '"file"' || true
}
night hunted --mode hunted
night endless_42 --mode endless --seed 42
ls "$out"
