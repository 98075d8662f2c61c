# Sourced by the service benchmarks: sets SERVICE to the shortlink-service to measure, building it in
# BUILD_DIR (Release, the benchmarks' one build, configured alike by every benchmark script) when
# SERVICE is not given. The sourcing script sets REPO_ROOT and BUILD_DIR first.
if [ -z "${SERVICE:-}" ]; then
  source "$REPO_ROOT/scripts/lib/common.sh"
  BENCH_BUILD_DIR=$BUILD_DIR build_benchmarks shortlink-service
  SERVICE=$BUILD_DIR/src/service/shortlink-service
fi
