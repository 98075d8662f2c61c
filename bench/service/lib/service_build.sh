# Sourced by the service benchmarks: sets SERVICE to the shortlink-service to measure, building it in
# BUILD_DIR (Release, the service alone) when SERVICE is not given. The sourcing script sets REPO_ROOT
# and BUILD_DIR first.
if [ -z "${SERVICE:-}" ]; then
  cmake -S "$REPO_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTOOLKIT_BUILD_APP=OFF \
    -DTOOLKIT_BUILD_TESTS=OFF -DTOOLKIT_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$BUILD_DIR" -j"$(nproc)" --target shortlink-service
  SERVICE=$BUILD_DIR/src/service/shortlink-service
fi
