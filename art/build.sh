#!/usr/bin/env bash
# Rebuilds every asset from its source in art/: the procedural surface textures, then each
# model with Blender (headless), then checks every model with the glTF validator.
# Needs blender and python3-numpy (Debian); the results are committed, so playing and
# testing never need this.
#   art/build.sh            everything
#   art/build.sh props      only models whose script name contains "props"
set -euo pipefail
cd "$(dirname "$0")/.."
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
TEX=content/textures/surfaces
OUT=content/models
only="${1:-}"
command -v blender >/dev/null || { echo "art: blender is missing (apt-get install -y blender python3-numpy)"; exit 1; }
if [ -z "$only" ]; then
  "$PY" art/textures/make_textures.py "$TEX"
fi
for script in art/models/*.py; do
  name=$(basename "$script" .py)
  [ "$name" = common ] && continue
  [ -n "$only" ] && [[ "$name" != *"$only"* ]] && continue
  echo "art: $name"
  blender -b --factory-startup --python-exit-code 1 --python "$script" -- "$OUT" "$TEX" 2>&1 |
    grep -E "^(exported|triangles|Error|Traceback)|Error:" || true
done
scripts/validate-models.sh
