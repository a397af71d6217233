#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each of them
# for a while (seconds, 60 by default). A crash, a hang, a leak or a finding
# of the sanitizers fails the run; the input that caused it is kept in
# build-fuzz/fuzz/ under the target's name.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
. tools/ensure-packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"

build=build-fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DZKEP_FUZZ=ON
cmake --build "$build" -j"$(nproc)" --target fuzz_scrambler fuzz_container

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for target in scrambler container; do
    # New inputs go to a working corpus in the build folder, not into the tree.
    work="$build/fuzz/corpus-$target"
    mkdir -p "$work"
    echo "== fuzz_$target, $seconds seconds"
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/fuzz/$target-" "$work" "fuzz/corpus/$target"
done
