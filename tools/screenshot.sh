#!/usr/bin/env bash
# Starts the window under a virtual X server (Xvfb) and saves a screenshot of it.
#   tools/screenshot.sh [out.png [window options...]]     (default: build/screenshot.png)
#   tools/screenshot.sh shot.png --service http://127.0.0.1:8517
# BUILD_DIR picks the build folder (default: build). There is no window manager on the virtual
# screen, so the picture shows the window's client area without a title bar.
set -euo pipefail
REPO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$REPO_ROOT/build}
OUT=$(realpath -m "${1:-$BUILD_DIR/screenshot.png}")
shift || true

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S "$REPO_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" -j2 --target shortlink-batch screengrab

# Inside the virtual display: start the window, give it time to map and paint, grab the screen.
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  app_path=$1 grab=$2 out=$3; shift 3
  "$app_path" "$@" & app=$!
  sleep "${SCREENSHOT_DELAY:-3}"
  "$grab" "$out"; rc=$?
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  exit $rc
' _ "$BUILD_DIR/src/app/shortlink-batch" "$BUILD_DIR/src/app/screengrab" "$OUT" "$@"
echo "Screenshot: $OUT"
