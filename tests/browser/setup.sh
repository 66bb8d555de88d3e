#!/usr/bin/env bash
# Installs Playwright (the package-lock.json beside this script) into the build folder
# given, once per lock file: `npm ci`, so every machine gets the very same packages.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest=${1:?usage: setup.sh BUILD_FOLDER}
mkdir -p "$dest"
if ! cmp -s "$here/package-lock.json" "$dest/package-lock.json" || [ ! -d "$dest/node_modules/playwright-core" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$dest/"
  (cd "$dest" && npm ci --no-audit --no-fund --loglevel=error)
fi
command -v chromium >/dev/null || { echo "setup.sh: chromium is not on PATH (scripts/deps.sh installs it)" >&2; exit 1; }
