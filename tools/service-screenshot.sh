#!/usr/bin/env bash
# Shows the service's home page in headless Chromium after a batch (the browser test's steps) and
# saves a screenshot of it.
#   tools/service-screenshot.sh [out.png]     (default: build/service-home.png)
# BUILD_DIR picks the build folder (default: build). Needs chromium, chromium-driver and
# python3-selenium.
set -euo pipefail
REPO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$REPO_ROOT/build}
OUT=$(realpath -m "${1:-$BUILD_DIR/service-home.png}")

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S "$REPO_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" -j2 --target shortlink-service
/usr/bin/python3 "$REPO_ROOT/tests/service/home_page_test.py" "$BUILD_DIR/src/service/shortlink-service" --screenshot "$OUT"
