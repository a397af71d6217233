#!/usr/bin/env bash
# Builds what the Windows program links, Qt 5 (qtbase) and OpenSSL's
# libcrypto, with MinGW-w64 (posix threads) from Debian's own source packages,
# into a cache folder outside the checkout. Qt and OpenSSL each have a stamp
# that says what they were built from (Qt does not link OpenSSL, so a new
# OpenSSL rebuilds OpenSSL alone); a part whose stamp matches is used as it
# is, so each part builds once per machine.
#
# usage: tools/windows/deps.sh [i686|x86_64] [--archive <folder>]
#   i686 (the default): for the shipped 32-bit program.
#   x86_64: for the 64-bit build of the same sources that the tests run under
#   wine where the machine cannot run 32-bit code (see test.sh).
#   --archive <folder>: then writes <folder>/<cache name>.tar.xz of the cache.
# usage: tools/windows/deps.sh --root
#   prints the cache root (the folder that holds the caches), made if missing.
#
# Environment:
#   ZKEP_WIN_DEPS_ARCHIVES=<folder>  a part that <folder>/<cache name>.tar.xz
#       holds with the stamp this run would build is unpacked, not built.
#   ZKEP_WIN_CACHE=<folder>  the cache root (default: /var/cache/zkep, written
#       as root or through sudo; without sudo ${XDG_CACHE_HOME:-~/.cache}/zkep).
#   ZKEP_WIN_CACHE_LOCK_FD=<n>  the caller holds descriptor n open on the cache
#       root; the shared lock left on it keeps the cache as it is until the
#       caller closes it.
#
# stdout carries only the cache folder; progress goes to stderr, and a failed
# step prints its cause and the path of its full log.
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/../.." && pwd)
. "$root_dir/tools/ensure-packages.sh"

arch=i686
archive_to=""
only_root=""
while [ $# -gt 0 ]; do
    case "$1" in
    i686 | x86_64) arch=$1 ;;
    --root) only_root=1 ;;
    --archive)
        [ $# -ge 2 ] || {
            echo "usage: $0 [i686|x86_64] [--archive <folder>]" >&2
            exit 2
        }
        archive_to=$(mkdir -p "$2" && cd "$2" && pwd)
        shift
        ;;
    *)
        echo "usage: $0 [i686|x86_64] [--archive <folder>]" >&2
        exit 2
        ;;
    esac
    shift
done
say() { echo "deps.sh: $*" >&2; }
die() {
    say "$*"
    exit 1
}

case "$arch" in
i686)
    name=win32-deps
    openssl_target=mingw
    ;;
x86_64)
    name=win64-deps
    openssl_target=mingw64
    ;;
esac
host=$arch-w64-mingw32

# The cache root, and how to write in it: /var/cache is root's, so a user
# writes there through sudo; a user without sudo keeps a cache of their own.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
if [ -n "${ZKEP_WIN_CACHE:-}" ]; then
    cache_root=$ZKEP_WIN_CACHE
elif [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null; then
    cache_root=/var/cache/zkep
else
    cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/zkep
    as_root=()
fi
writer=()
if ! mkdir -p "$cache_root" 2>/dev/null || [ ! -w "$cache_root" ]; then
    [ ${#as_root[@]} -gt 0 ] || die "cannot write in $cache_root"
    writer=("${as_root[@]}")
    "${writer[@]}" mkdir -p "$cache_root"
fi
cache_root=$(cd "$cache_root" && pwd)
if [ -n "$only_root" ]; then
    echo "$cache_root"
    exit 0
fi
cache=$cache_root/$name

# Qt's configure line: only what the program and its tests use (Core, Gui,
# Widgets and Test, the windows, offscreen and minimal platforms, the
# windowsvista style, the ico format). Debian's source lacks the tablet header
# that the windows platform needs for tablet events.
qt_options=(-xplatform win32-g++ -device-option CROSS_COMPILE=$host-
    -release -shared -opensource -confirm-license
    -nomake examples -nomake tests -no-opengl -no-dbus -no-icu
    -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype
    -no-sql-sqlite -no-openssl -no-feature-tabletevent
    -no-feature-network -no-feature-sql -no-feature-xml -no-feature-concurrent -no-feature-printer)
openssl_options=($openssl_target --cross-compile-prefix=$host- no-tests shared)

ensure_packages "${WINDOWS_BUILD_PACKAGES[@]}" dpkg-dev >&2

# `apt-get source` and the versions in the stamps read deb-src entries: the
# machine's own Debian sources, in a file of ours.
have_sources() {
    apt-cache showsrc qtbase-opensource-src 2>/dev/null | grep -q '^Version:'
}
src_list=/etc/apt/sources.list.d/zkep-deb-src.sources
if ! have_sources; then
    if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
        die "apt knows no Debian source packages (deb-src entries), and without root or sudo this script cannot add them.
Ask root to add deb-src entries for this machine's Debian sources and to run apt-get update."
    fi
    if ! grep -qs "deb-src" "$src_list"; then
        say "adding $src_list"
        {
            for f in /etc/apt/sources.list.d/*.sources; do
                [ -e "$f" ] && [ "$f" != "$src_list" ] || continue
                # The stanzas of Debian's binary packages, as deb-src.
                awk -v RS= -v ORS='\n\n' '/Types: *deb([ \n]|$)/ && /URIs:[^\n]*debian/' "$f" |
                    sed -e 's/^Types:.*/Types: deb-src/'
            done
            if [ -e /etc/apt/sources.list ]; then
                sed -n -e 's/^deb \(.*debian.*\)/# from sources.list\nTypes: deb-src\nURIs: \1/p' /etc/apt/sources.list |
                    awk '/^URIs:/ { n = split($0, w, " "); print "URIs: " w[2]; print "Suites: " w[3];
                                     c = "Components:"; for (i = 4; i <= n; i++) c = c " " w[i]; print c; print ""; next } { print }'
            fi
        } | "${as_root[@]}" tee "$src_list" >/dev/null
    fi
    "${as_root[@]}" apt-get update -qq >&2
    have_sources || die "apt still knows no source package qtbase-opensource-src after adding $src_list"
fi

source_version() {
    apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -n 1
}
qt_version=$(source_version qtbase-opensource-src)
openssl_version=$(source_version openssl)
mingw_package=g++-mingw-w64-${arch//_/-}-posix
mingw_version=$(dpkg-query -W -f='${Version}' "$mingw_package")

# The cache's one stamp file holds both parts' lines; a part's stamp is its
# own lines of it.
stamp=$(printf '%s\n' "qtbase-opensource-src $qt_version" "openssl $openssl_version" \
    "$mingw_package $mingw_version" "qt: ${qt_options[*]}" "openssl: ${openssl_options[*]}")
part_stamp() { # <part> < combined stamp
    case "$1" in
    qt) grep -E '^(qtbase-opensource-src |g\+\+-mingw-w64-|qt: )' || true ;;
    openssl) grep -E '^(openssl |g\+\+-mingw-w64-|openssl: )' || true ;;
    esac
}
# A file that only a complete install of the part has.
part_file() {
    case "$1" in
    qt) echo qt/bin/Qt5Core.dll ;;
    openssl) echo openssl/lib/libcrypto.dll.a ;;
    esac
}
parts=(openssl qt)
part_ok() {
    [ -f "$cache/stamp" ] && [ -f "$cache/$(part_file "$1")" ] &&
        [ "$(part_stamp "$1" <"$cache/stamp")" = "$(part_stamp "$1" <<<"$stamp")" ]
}
all_ok() {
    local part
    for part in "${parts[@]}"; do
        part_ok "$part" || return 1
    done
}

# One lock on the cache root: a shared one while a run checks or reads the
# cache, an exclusive one to change it. A change therefore waits until no other
# run reads, and a second run that finds work to do waits for the first.
if [ -n "${ZKEP_WIN_CACHE_LOCK_FD:-}" ]; then
    lock=$ZKEP_WIN_CACHE_LOCK_FD
else
    exec {lock}<"$cache_root"
fi
if ! flock -n -s "$lock"; then
    say "waiting for another run that changes $cache_root"
    flock -s "$lock"
fi
if all_ok; then
    say "Qt and OpenSSL for $arch are in $cache (stamp matches)"
else
    if ! flock -n -x "$lock"; then
        say "waiting for other runs that use $cache_root"
        flock -x "$lock"
    fi
fi

work=""
cleanup() {
    local status=$?
    if [ -n "$work" ]; then
        if [ "$status" -eq 0 ]; then
            rm -rf "$work"
        else
            # Keep the logs of what failed.
            find "$work" -mindepth 1 -maxdepth 1 ! -name '*.log' -exec rm -rf {} +
            "${writer[@]}" rm -rf "$cache_root/.new-$name.$$"
        fi
    fi
}
trap cleanup EXIT
make_work() {
    [ -n "$work" ] || work=$(mktemp -d "${TMPDIR:-/tmp}/zkep-$arch-deps.XXXXXX")
}
# Runs "$@" with its output in <log>; a failure prints the log's end and path.
logged() { # <what> <log> <command...>
    local what=$1 log=$2
    shift 2
    if ! "$@" >"$log" 2>&1; then
        # Parallel jobs go on after the first error: show it, then the end.
        {
            echo "--- first errors:"
            grep -m 10 -iE '(^|[^a-z_])error([: ]|$)' "$log" || true
            echo "--- end of the log:"
            tail -n 30 "$log"
        } >&2
        die "$what failed; the whole log: $log"
    fi
}

# New parts are made in a folder beside the cache, then moved in: what the
# cache holds is always a whole part.
new=$cache_root/.new-$name.$$
changed=""
install_part() { # <part> <folder that holds it>
    changed=1
    "${writer[@]}" mkdir -p "$cache"
    "${writer[@]}" rm -rf "${cache:?}/$1"
    "${writer[@]}" mv "$2/$1" "$cache/$1"
}

todo=()
for part in "${parts[@]}"; do
    part_ok "$part" || todo+=("$part")
done

# Parts from an archive whose stamp matches.
archive=${ZKEP_WIN_DEPS_ARCHIVES:+$ZKEP_WIN_DEPS_ARCHIVES/$name.tar.xz}
if [ ${#todo[@]} -gt 0 ] && [ -n "$archive" ] && [ -f "$archive" ]; then
    archived_stamp=$(tar -xJOf "$archive" "$name/stamp" 2>/dev/null || true)
    from_archive=()
    left=()
    for part in "${todo[@]}"; do
        if [ -n "$archived_stamp" ] &&
            [ "$(part_stamp "$part" <<<"$archived_stamp")" = "$(part_stamp "$part" <<<"$stamp")" ]; then
            from_archive+=("$part")
        else
            left+=("$part")
        fi
    done
    if [ ${#from_archive[@]} -gt 0 ]; then
        say "unpacking ${from_archive[*]} from $archive"
        started=$(date +%s)
        "${writer[@]}" rm -rf "$new"
        "${writer[@]}" mkdir -p "$new"
        "${writer[@]}" tar -C "$new" -xJf "$archive" "${from_archive[@]/#/$name/}"
        for part in "${from_archive[@]}"; do
            install_part "$part" "$new/$name"
        done
        "${writer[@]}" rm -rf "$new"
        say "unpacked in $(($(date +%s) - started)) s"
    fi
    todo=("${left[@]}")
fi

if [ ${#todo[@]} -gt 0 ]; then
    make_work
    # The posix thread model's compilers under the plain names that Qt's and
    # OpenSSL's build files call.
    mkdir -p "$work/bin"
    for tool in gcc g++; do
        ln -sf "$(command -v $host-$tool-posix)" "$work/bin/$host-$tool"
    done
    export PATH="$work/bin:$PATH"
    jobs=$(nproc)
    # Each part is installed into a folder of the work folder under the path
    # it will have (Qt's host tools know their install folder), then moved.
    stage=$work/stage
    for part in "${todo[@]}"; do
        started=$(date +%s)
        case "$part" in
        openssl)
            say "building OpenSSL $openssl_version for $arch (a few minutes; logs in $work)"
            (
                cd "$work"
                # Only the upstream tarball may be there for a security update; it is enough.
                logged "downloading OpenSSL's source" "$work/openssl-source.log" \
                    apt-get source --download-only --tar-only "openssl=$openssl_version"
                tar -xf openssl_*.orig.tar.*
                cd openssl-*/
                logged "OpenSSL's configure" "$work/openssl-configure.log" \
                    ./Configure "${openssl_options[@]}" --prefix="$cache/openssl" --libdir=lib
                logged "OpenSSL's build" "$work/openssl-build.log" make -j"$jobs" build_libs
                logged "OpenSSL's install" "$work/openssl-install.log" \
                    make DESTDIR="$stage" install_dev install_runtime_libs
            )
            ;;
        qt)
            say "building Qt $qt_version for $arch (about 15 minutes on 8 cores; logs in $work)"
            (
                cd "$work"
                logged "downloading Qt's source" "$work/qt-source.log" \
                    apt-get source "qtbase-opensource-src=$qt_version"
                cd qtbase-opensource-src-*/
                logged "Qt's configure" "$work/qt-configure.log" \
                    ./configure "${qt_options[@]}" -prefix "$cache/qt"
                logged "Qt's build" "$work/qt-build.log" make -j"$jobs"
                logged "Qt's install" "$work/qt-install.log" make INSTALL_ROOT="$stage" install
            )
            ;;
        esac
        install_part "$part" "$stage$cache"
        say "$part built in $(($(date +%s) - started)) s"
    done
fi

# The stamp, written last, says what the cache now holds.
if [ -n "$changed" ]; then
    printf '%s\n' "$stamp" | "${writer[@]}" tee "$cache/stamp.new" >/dev/null
    "${writer[@]}" mv "$cache/stamp.new" "$cache/stamp"
fi
# Back to a shared lock: the caller may go on reading the cache.
flock -s "$lock"

if [ -n "$archive_to" ]; then
    say "writing $archive_to/$name.tar.xz"
    tar -C "$cache_root" -cJf "$archive_to/.$name.tar.xz.$$" "$name"
    mv "$archive_to/.$name.tar.xz.$$" "$archive_to/$name.tar.xz"
fi
echo "$cache"
