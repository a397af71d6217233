#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
# ./test.sh --sanitize does the same with AddressSanitizer and UBSan.
# ./test.sh --windows adds the 32-bit Windows program (build-win32/zkep/ and
# build-win32/zkep-win32.zip) and runs its suite under wine (through
# qemu-user where the machine runs no 32-bit code).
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
cache_root=$(tools/windows/deps.sh --root)
exec {cache_lock}<"$cache_root"
# Some kernels run no 32-bit code at all, and wine's 32-bit loader is such
# code. There the suite runs its 32-bit programs through qemu-user, built
# into the same cache, in a namespace of its own (tools/windows/with-qemu.sh).
runner=()
deps_options=()
wine_loader=/usr/lib/wine/wine
if [ ! -e "$wine_loader" ]; then
    if dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'ok installed'; then
        echo "test.sh: wine's 32-bit loader $wine_loader is missing, though wine32:i386 is installed: reinstall it (apt-get install --reinstall wine32:i386)." >&2
    else
        echo "test.sh: wine's 32-bit loader $wine_loader is missing: the package wine32:i386 is not installed, though ensure_packages should have installed it." >&2
    fi
    exit 1
fi
# The shell's own words, in English, tell a kernel that refuses the loader
# ("Exec format error", ENOEXEC) from any other failure.
wine_status=0
wine_error=$(
    export LC_ALL=C
    "$wine_loader" --version 2>&1 >/dev/null
) || wine_status=$?
if [ "$wine_status" -eq 126 ] && [[ "$wine_error" = *"Exec format error" ]]; then
    echo "This machine runs no 32-bit code: the Windows suite runs its 32-bit programs through qemu-i386."
    tools/windows/with-qemu.sh --check
    runner=(tools/windows/with-qemu.sh "$cache_root/qemu-i386/qemu-i386")
    deps_options=(--qemu)
elif [ "$wine_status" -ne 0 ]; then
    echo "test.sh: $wine_loader --version failed with status $wine_status (${wine_error//$'\n'/; })." >&2
    exit 1
fi

started=$(date +%s)
deps=$(ZKEP_WIN_CACHE_LOCK_FD=$cache_lock tools/windows/deps.sh "${deps_options[@]}")
echo "Windows dependencies ready in $(($(date +%s) - started)) s: $deps"
started=$(date +%s)
cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw.toolchain.cmake -DZKEP_WIN_DEPS="$deps" \
    -DZKEP_NATIVE_BUILD="$PWD/$build" -DCMAKE_BUILD_TYPE=Release
cmake --build build-win32 -j"$(nproc)"
echo "Windows build done in $(($(date +%s) - started)) s"
echo "build-win32/zkep-win32.zip: $(stat -c %s build-win32/zkep-win32.zip) bytes"

started=$(date +%s)
# The lock stays with this script, not with the programs under test: a wine
# server that outlives its test must not hold the cache.
"${runner[@]}" ctest --test-dir build-win32 --output-on-failure -j"$(nproc)" {cache_lock}<&-
echo "Windows suite done in $(($(date +%s) - started)) s"
