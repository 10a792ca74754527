#!/usr/bin/env bash
# Writes the look's screenshots into docs/look/: every level's start (from the demo's scripted
# player) and the ice-cream man in each state (the gameplay scene driven with his AI off).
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
  echo '{"cmd":"teleport","path":"IceCreamMan","position":[0,0,-5.4],"rotation":[0,200,0]}'
  op() { echo "{\"cmd\":\"call\",\"path\":\"IceCreamMan\",\"component\":\"AnimatorHandler\",\"op\":\"$1\",\"arg\":$2}"; }
  shot() {
    echo "{\"cmd\":\"step\",\"frames\":$2}"
    echo "{\"cmd\":\"screenshot\",\"file\":\"$out/man_$1.png\"}"
    echo '{"cmd":"get","path":"IceCreamMan","component":"MeshRenderer","field":"currentClip"}'
  }
  op SetAnimatorSpeed 0; shot idle 40
  op SetAnimatorSpeed 0.4; shot walk 30
  op SetAnimatorSpeed 1.0; shot run 26
  op SetAnimatorSpeed 0; op Toggle_Kick true; shot attack 23
  op Toggle_Kick false; op Toggle_Looking true; shot search 36
  echo '{"cmd":"quit"}'
} | build/game --headless --data-dir "$tmp/data" --drive - 2>/dev/null | grep -E '"result":"' || true
ls "$out"
