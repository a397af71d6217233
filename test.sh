#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
# ./test.sh --sanitize does the same with AddressSanitizer and UBSan.
# ./test.sh --windows adds the 32-bit Windows program (build-win32/zkep/ and
# build-win32/zkep-win32.zip) and runs its suite under wine.
set -euo pipefail
cd "$(dirname "$0")"
case "${1:-}" in
"" | --sanitize | --windows) ;;
*)
    echo "usage: $0 [--sanitize | --windows]" >&2
    exit 2
    ;;
esac
. tools/ensure-packages.sh
packages=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}")
if [ "${1:-}" = "--windows" ]; then
    # wine's 32-bit part comes from the i386 architecture.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        sudo=()
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        "${sudo[@]}" dpkg --add-architecture i386
    fi
    packages+=("${WINDOWS_BUILD_PACKAGES[@]}" "${WINDOWS_TEST_PACKAGES[@]}")
fi
ensure_packages "${packages[@]}"

build=build
options=()
if [ "${1:-}" = "--sanitize" ]; then
    # Every test again, built with AddressSanitizer and UBSan in a folder of its own.
    build=build-asan
    options=(-DZKEP_SANITIZE=ON)
    mkdir -p "$build"
    # Leaks of Qt's platform plugins and the system libraries under them
    # (the screens they never free), not of our code.
    cat > "$build/lsan.supp" <<'SUPP'
leak:libqoffscreen.so
leak:libqxcb.so
leak:libQt5XcbQpa.so
leak:libfontconfig.so
leak:libdbus-1.so
leak:libX11.so
leak:libxcb.so
SUPP
    export ASAN_OPTIONS=detect_leaks=1:strict_init_order=1:check_initialization_order=1:detect_stack_use_after_return=1
    export LSAN_OPTIONS=suppressions=$PWD/$build/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
fi

# The packages above hold every program the platform tests run, so here a
# missing one is an error, not a skipped test.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZKEP_REQUIRE_PLATFORM_TOOLS=ON "${options[@]}"
cmake --build "$build" -j"$(nproc)"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

[ "${1:-}" = "--windows" ] || exit 0

# The Windows program. Its Qt and OpenSSL come from a cache outside the
# checkout, built on this machine's first run (or unpacked from the archives
# in $ZKEP_WIN_DEPS_ARCHIVES); its image generator from the Linux build above.
# The descriptor on the cache root holds a shared lock until this script ends,
# so that no other run rebuilds the cache while this one builds and tests
# against it.
exec {cache_lock}<"$(tools/windows/deps.sh --root)"
# usage: cross_build <i686|x86_64> <build folder>
cross_build() {
    local started deps
    started=$(date +%s)
    deps=$(ZKEP_WIN_CACHE_LOCK_FD=$cache_lock tools/windows/deps.sh "$1")
    echo "Windows dependencies ($1) ready in $(($(date +%s) - started)) s: $deps"
    started=$(date +%s)
    cmake -S . -B "$2" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw.toolchain.cmake -DZKEP_WIN_ARCH="$1" \
        -DZKEP_WIN_DEPS="$deps" -DZKEP_NATIVE_BUILD="$PWD/$build" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$2" -j"$(nproc)"
    echo "Windows build ($1) done in $(($(date +%s) - started)) s"
}
run_suite() {
    local started
    started=$(date +%s)
    # Not to the programs under test: a wine server that outlives its test
    # must not hold the cache.
    ctest --test-dir "$1" --output-on-failure -j"$(nproc)" "${@:2}" {cache_lock}<&-
    echo "Windows suite in $1 done in $(($(date +%s) - started)) s"
}

cross_build i686 build-win32
echo "build-win32/zkep-win32.zip: $(stat -c %s build-win32/zkep-win32.zip) bytes"
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    run_suite build-win32
else
    # Some kernels run no 32-bit code at all, and wine's 32-bit loader is
    # such code. There the shipped folder gets its checks that need no
    # running, and the suite runs under 64-bit wine on a 64-bit build of the
    # same sources.
    echo "This machine runs no 32-bit code: the Windows suite runs on a 64-bit build (build-win64)."
    run_suite build-win32 -R windows_folder
    cross_build x86_64 build-win64
    run_suite build-win64
fi
