#!/usr/bin/env bash
# Builds the program (release) and starts it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

build=build/release
scripts/configure.sh "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVX_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

program="$build/app/kvx"
# The menu entry and the program's icon for this user.
scripts/install-menu-entry.sh "$PWD/$program"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  # No desktop: run on a virtual X server.
  exec xvfb-run -a "$program" "$@"
fi
exec "$program" "$@"
