#!/usr/bin/env bash
# A syntax check of the Windows branches of the program's sources, not a
# Windows build: MinGW's compiler reads every source of the program's targets
# with -fsyntax-only against this machine's Qt headers (where _WIN32 makes
# Q_OS_WIN true), so a Windows call that is misspelt, undeclared or given the
# wrong arguments fails here. Any diagnostic fails the check, warnings too.
# Where a target lists a platform's own source (x_unix.cpp), its Windows
# counterpart (x_win.cpp) is read in its place.
# usage: windows_syntax.sh <mingw g++> <manifest> <source folder> <build folder> <after folder>...
#
# The manifest, written by tests/platform/CMakeLists.txt, has one line per
# value: "target <name>", then its "dir", "src", "inc" and "def" lines.
# The <after folder>s (OpenSSL's, and the multiarch one under it) are searched
# after MinGW's own, for their openssl/ headers only.
set -euo pipefail
cxx=$1 manifest=$2 source_root=$3 build_root=$4
shift 4
after=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Only the openssl/ folder of each <after folder>: the rest of it is this
# machine's C library, which must not stand in for a header that MinGW lacks
# (libstdc++ looks for glibc's sys/single_threaded.h).
std_and_after=(-std=c++17)
for dir in "${after[@]}"; do
    if [ ! -d "$dir/openssl" ]; then
        echo "windows_syntax.sh: $dir has no openssl folder" >&2
        exit 2
    fi
    view=$work/after$((${#std_and_after[@]} / 2))
    mkdir "$view"
    ln -s "$dir/openssl" "$view/openssl"
    std_and_after+=(-idirafter "$view")
done
diagnose=(-fsyntax-only -Wall -Wextra -Werror)

is_after() {
    local dir
    for dir in "${after[@]}"; do
        [ "$1" = "$dir" ] && return 0
    done
    return 1
}

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

checked=0
skipped=()
logs=()

# Reads one source; the output and exit code go to files named after $2.
check_one() {
    local src=$1 log=$2 status=0
    echo "$src" >"$log.src"
    "$cxx" "${std_and_after[@]}" "${flags[@]}" "${diagnose[@]}" "$src" </dev/null >"$log.out" 2>&1 || status=$?
    echo "$status" >"$log.rc"
}

# Starts check_one in the background, at most $jobs at a time.
check() {
    local log="$work/$checked.log"
    logs+=("$log")
    checked=$((checked + 1))
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    check_one "$1" "$log" &
}

# Checks the sources of the target read so far.
check_target() {
    local src
    for src in "${sources[@]}"; do
        [[ "$src" = /* ]] || src="$dir/$src"
        case "$src" in
        *.cpp | *.cc | *.cxx) ;;
        *) continue ;; # headers are read through the sources that include them
        esac
        # moc's output and the resource tables: generated from the sources
        # checked here, with no Windows branch of their own.
        if [[ "$src" = "$build_root"/* ]]; then
            skipped+=("${src#"$build_root"/}")
            continue
        fi
        # A platform's own source: a target built here lists the Unix one,
        # and the Windows one takes its place on Windows.
        if [[ "$src" = *_unix.cpp ]]; then
            src=${src%_unix.cpp}_win.cpp
            if [ ! -f "$src" ]; then
                echo "windows_syntax.sh: $src is missing" >&2
                exit 2
            fi
        fi
        check "$src"
    done
}

target="" dir="" sources=() flags=()
while IFS= read -r line || [ -n "$line" ]; do
    key=${line%% *}
    value=${line#* }
    [ "$key" = "$line" ] && value=""
    case "$key" in
    target)
        [ -n "$target" ] && check_target
        target=$value dir="" sources=() flags=()
        ;;
    dir) dir=$value ;;
    src) [ -n "$value" ] && sources+=("$value") ;;
    inc)
        if [ -z "$value" ] || is_after "$value"; then
            :
        elif [[ "$value" = */mkspecs/* ]]; then
            : # the host's Qt mkspec describes Linux
        elif [[ "$value" = "$source_root"/* || "$value" = "$build_root"/* ]]; then
            flags+=(-I "$value")
        else
            # Qt's headers: what MinGW finds to say about them is not ours to fix.
            flags+=(-isystem "$value")
        fi
        ;;
    def) [ -n "$value" ] && flags+=("-D$value") ;;
    *)
        echo "windows_syntax.sh: unexpected manifest line: $line" >&2
        exit 2
        ;;
    esac
done <"$manifest"
[ -n "$target" ] && check_target
wait

failed=0
for log in "${logs[@]}"; do
    if [ "$(cat "$log.rc")" != 0 ] || [ -s "$log.out" ]; then
        echo "== $(cat "$log.src")"
        cat "$log.out"
        failed=$((failed + 1))
    fi
done
echo "Windows syntax check: $checked sources, $failed failed"
if [ ${#skipped[@]} -gt 0 ]; then
    echo "Generated, not checked: ${skipped[*]}"
fi
[ "$checked" -gt 0 ] || {
    echo "no source was found in $manifest"
    exit 1
}
[ "$failed" -eq 0 ]
