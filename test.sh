#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
# ./test.sh --sanitize does the same with AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")"
case "${1:-}" in
"" | --sanitize) ;;
*)
    echo "usage: $0 [--sanitize]" >&2
    exit 2
    ;;
esac
. tools/ensure-packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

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
