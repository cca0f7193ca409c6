#!/usr/bin/env bash
# Vantle's one entry point for set-up, build, test and play.
#   ./vantle.sh test          install what is missing, build, run every test
#   ./vantle.sh play [song]   install what is missing, build, play the song (or the demo song)
#   ./vantle.sh gui [song]    install what is missing, build, start the interactive program
# VANTLE_CONFIGS="release" limits `test` to the optimised build (default: "release asan tsan fuzz";
# tsan runs the engine, audio, JACK, socket and console tests under ThreadSanitizer;
# fuzz builds the file readers' fuzz targets with clang and runs each for VANTLE_FUZZ_SECONDS, 60 by default).
set -euo pipefail

cd "$(dirname "$0")"

# Every Debian package the build, the tests and the programs need.
PACKAGES=(
    cmake ninja-build g++ pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libasound2-dev libjack-jackd2-dev jackd2 librtmidi-dev
    qt6-base-dev libqscintilla2-qt6-dev fonts-dejavu-core xvfb xauth
    clang libclang-rt-14-dev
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

# build <folder> <sanitize ON|OFF> [target...]
build() {
    local folder=$1 sanitize=$2
    shift 2
    cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_SANITIZE="$sanitize" >/dev/null
    cmake --build "$folder" ${1:+--target "$@"}
}

# The readers with a fuzz target (fuzz/vn_fuzz_<reader>.cpp, seeds in fuzz/corpus/<reader>).
FUZZ_READERS=(
    midi
    xm
    bmx
    vantle
    pspkick
    soundpack
    registry
    wav
    xi
    cliptext
    config
)

# Every reader's fuzz target runs from a copy of its seed corpus; all at once.
fuzz() {
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVANTLE_FUZZ=ON -DVANTLE_SANITIZE=ON -DVANTLE_TESTS=OFF -DVANTLE_BENCH=OFF >/dev/null
    local reader targets=() pids=() status=0
    for reader in "${FUZZ_READERS[@]}"; do
        targets+=("vn_fuzz_$reader")
    done
    cmake --build build-fuzz --target "${targets[@]}"
    for reader in "${FUZZ_READERS[@]}"; do
        rm -rf "build-fuzz/corpus-$reader" && mkdir -p "build-fuzz/corpus-$reader"
        cp -r "fuzz/corpus/$reader/." "build-fuzz/corpus-$reader/"
        ASAN_OPTIONS=handle_segv=0:handle_sigfpe=0:handle_sigbus=0:handle_sigill=0 VANTLE_REGISTRY= \
            "build-fuzz/fuzz/vn_fuzz_$reader" -max_total_time="${VANTLE_FUZZ_SECONDS:-60}" -rss_limit_mb=4096 \
            -artifact_prefix="build-fuzz/crash-$reader-" "build-fuzz/corpus-$reader" \
            >"build-fuzz/fuzz-$reader.log" 2>&1 &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || status=1
    done
    for reader in "${FUZZ_READERS[@]}"; do
        echo "fuzz $reader: $(grep -E '^(Done|==[0-9]+==ERROR|SUMMARY)' "build-fuzz/fuzz-$reader.log" | tail -1)"
    done
    if [ $status -ne 0 ]; then
        tail -n 60 build-fuzz/fuzz-*.log >&2
        echo "A fuzz target failed: see build-fuzz/fuzz-*.log and build-fuzz/crash-*" >&2
        return 1
    fi
}

# ThreadSanitizer: the tests of the threaded code without Qt, and what they load.
tsan() {
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_TSAN=ON -DVANTLE_BENCH=OFF >/dev/null
    cmake --build build-tsan --target vn_engine_tests vn_audio_tests vn_jack_tests vn_socket_tests vn_console_tests vn_play
    run_tests build-tsan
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
    for config in ${VANTLE_CONFIGS:-release asan tsan fuzz}; do
        case "$config" in
        release) build build OFF && run_tests build ;;
        asan) build build-asan ON && run_tests build-asan ;;
        tsan) tsan ;;
        fuzz) fuzz ;;
        *) echo "unknown configuration: $config" >&2; exit 2 ;;
        esac
    done
    ;;
play)
    install_missing
    build build OFF vn_play
    if [ ! -x build/vantle_cmd ]; then
        echo "The console player is not built yet." >&2
        exit 1
    fi
    exec build/vantle_cmd "$@"
    ;;
gui)
    install_missing
    build build OFF
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        # No display: run under a virtual X server.
        exec xvfb-run -a build/vantle_gui "$@"
    fi
    exec build/vantle_gui "$@"
    ;;
*)
    echo "usage: $0 test | play [song] | gui [song]" >&2
    exit 2
    ;;
esac
