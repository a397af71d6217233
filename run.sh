#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
# usage: ./run.sh [path]   (the path is listed in the window at start)
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
. "$root/tools/ensure-packages.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"

# The program takes everything after its name as one path.
path="$*"
if [ -n "$path" ] && [ "${path:0:1}" != "/" ]; then
    path="$PWD/$path"
fi

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j"$(nproc)" --target zkep

# The title bar reads its button pictures from the working directory, and
# the build puts them beside the program.
cd "$root/build/app"
if [ -n "$path" ]; then
    exec ./zkep "$path"
fi
exec ./zkep
