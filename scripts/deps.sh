#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing. `scripts/deps.sh
# picture` installs instead what tools/sigrok/pulseview-picture.sh needs: PulseView on
# a virtual X server, and ImageMagick for the screenshot; `scripts/deps.sh PACKAGE...`
# those packages, for the scripts that need one more.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config libmpg123-dev libmp3lame-dev lame libtag1-dev
      libcli11-dev libgtest-dev libgmock-dev googletest libasound2-dev
      libsndfile1-dev libsoxr-dev tmux clang libclang-rt-14-dev clang-tidy clang-format
      libmicrohttpd-dev libcpp-httplib-dev nlohmann-json3-dev chromium python3 groff-base
      sigrok-cli)
case "${1:-}" in
  "") ;;
  picture) pkgs=(pulseview xvfb imagemagick) ;;
  *) pkgs=("$@") ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The browser tests run on Node.js and npm; any on PATH will do, else Debian's.
if [ $# -eq 0 ]; then
  command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
