# Shared by scripts/run and scripts/test: the Debian packages the project needs, and the build.
# Source it; do not run it.

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$REPO_ROOT/build}

# What building and running the programs needs.
BUILD_PACKAGES=(
  cmake g++ make pkg-config ccache help2man
  libcurl4-openssl-dev libssl-dev zlib1g-dev libicu-dev
  qt6-base-dev
  libboost1.81-dev libsqlite3-dev libcli11-dev nlohmann-json3-dev
  libqrencode-dev libpng-dev
  xvfb xauth fonts-wqy-microhei
)

# What the tests need besides: test frameworks, the peers they run against (PostgreSQL, nginx,
# a headless browser), the fuzzing compiler and the package checkers.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev libuchardet-dev uchardet
  zbar-tools python3-prometheus-client python3-jsonschema openapi-specification
  postgresql nginx chromium chromium-driver python3-selenium
  clang libclang-rt-14-dev
  dpkg-dev lintian appstream desktop-file-utils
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

# Configures and builds everything (programs, tests, benchmarks) with two jobs.
configure_and_build() {
  configure "$@"
  cmake --build "$BUILD_DIR" -j2
}
