#!/usr/bin/env bash
# Vantle's one entry point for set-up, build, test and play.
#   ./vantle.sh test          install what is missing, build, run every test
#   ./vantle.sh play [song]   install what is missing, build, play the song (or the demo song)
# VANTLE_CONFIGS="release" limits `test` to the optimised build (default: "release asan").
set -euo pipefail

cd "$(dirname "$0")"

# Every Debian package the build, the tests and the programs need.
PACKAGES=(
    cmake ninja-build g++ pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libasound2-dev
)

install_missing() {
    local missing=()
    for package in "${PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# build <folder> <sanitize ON|OFF>
build() {
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_SANITIZE="$2" >/dev/null
    cmake --build "$1"
}

run_tests() {
    local jobs
    jobs=$(nproc 2>/dev/null || echo 2)
    ctest --test-dir "$1" --output-on-failure -j "$jobs"
}

command=${1:-}
[ $# -gt 0 ] && shift
case "$command" in
test)
    install_missing
    for config in ${VANTLE_CONFIGS:-release asan}; do
        case "$config" in
        release) build build OFF && run_tests build ;;
        asan) build build-asan ON && run_tests build-asan ;;
        *) echo "unknown configuration: $config" >&2; exit 2 ;;
        esac
    done
    ;;
play)
    install_missing
    build build OFF
    if [ ! -x build/vantle_cmd ]; then
        echo "The console player is not built yet." >&2
        exit 1
    fi
    exec build/vantle_cmd "$@"
    ;;
*)
    echo "usage: $0 test | play [song]" >&2
    exit 2
    ;;
esac
