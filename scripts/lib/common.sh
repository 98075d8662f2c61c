# Shared by scripts/run and scripts/test: the Debian packages the project needs, and the build.
# Source it; do not run it.

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$REPO_ROOT/build}
# Builds and test runs use every processor unless JOBS says otherwise.
JOBS=${JOBS:-$(nproc)}

# One compiler cache for every checkout of the project: paths below the checkout are hashed as
# relative paths, so that a fresh clone elsewhere finds what an earlier one compiled.
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$REPO_ROOT}

# What building and running the programs needs.
BUILD_PACKAGES=(
  cmake g++ make pkg-config ccache
  libcurl4-openssl-dev libssl-dev zlib1g-dev libicu-dev
  qt6-base-dev qt6-translations-l10n
  libboost1.81-dev libsqlite3-dev libcli11-dev nlohmann-json3-dev
  libqrencode-dev libpng-dev
  xvfb xauth fonts-wqy-microhei
)

# What the tests need besides: test frameworks, the peers they run against (PostgreSQL, nginx,
# a headless browser), the fuzzing compiler and the package checkers.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev libuchardet-dev uchardet
  zbar-tools python3-prometheus-client python3-jsonschema openapi-specification
  postgresql nginx openssl ca-certificates chromium chromium-driver python3-selenium
  clang libclang-rt-14-dev
  dpkg-dev lintian appstream desktop-file-utils
  zsh fish
)

# Installs only what is missing of the packages named; one 'apt-get update' first when anything is.
install_missing_packages() {
  local missing=()
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures the build folder. Extra arguments go to CMake's configure step.
configure() {
  cmake -S "$REPO_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

# Configures and builds everything that the configuration asks for, with JOBS jobs.
configure_and_build() {
  configure "$@"
  cmake --build "$BUILD_DIR" -j"$JOBS"
}

# The benchmarks' one build: Release in BENCH_BUILD_DIR (default build-bench/, apart from the tests'
# build), configured alike by bench/build.sh and by every benchmark script, so that none of them undoes
# another's configuration; builds the named targets, or all of them, with every processor (a
# benchmark script's own JOBS means something else).
build_benchmarks() {
  install_missing_packages "${BUILD_PACKAGES[@]}" libgtest-dev libgmock-dev libbenchmark-dev libuchardet-dev
  BENCH_BUILD_DIR=${BENCH_BUILD_DIR:-$REPO_ROOT/build-bench}
  cmake -S "$REPO_ROOT" -B "$BENCH_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTOOLKIT_BUILD_TESTS=OFF \
    -DTOOLKIT_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$BENCH_BUILD_DIR" -j"$(nproc)" ${1+--target "$@"}
}
