#!/usr/bin/env bash
# Checks every committed model (content/**/*.glb) with the Khronos glTF validator, installed
# from the npm registry into tools/gltf-validate/node_modules on first use (package-lock.json
# pins it). Fails on any validation error.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=tools/gltf-validate
if [ ! -d "$tool/node_modules/gltf-validator" ]; then
  command -v npm >/dev/null || { echo "validate-models: npm is missing (apt-get install -y npm)"; exit 1; }
  (cd "$tool" && npm ci --no-audit --no-fund --silent)
fi
mapfile -t files < <(find content -name '*.glb' | sort)
if [ ${#files[@]} -eq 0 ]; then
  echo "validate-models: no models"
  exit 0
fi
node "$tool/validate.js" "${files[@]}"
