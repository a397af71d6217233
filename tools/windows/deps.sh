#!/usr/bin/env bash
# Builds what the Windows program links, Qt 5 (qtbase) and OpenSSL's
# libcrypto, with MinGW-w64 (posix threads) from Debian's own source packages,
# into a cache folder outside the checkout; with --qemu also qemu-user for
# 32-bit x86 (qemu-i386), from Debian's qemu source with our patch, for
# machines that run no 32-bit code (see tools/windows/with-qemu.sh).
# Each part has a stamp that says what it was built from (Qt does not link
# OpenSSL, so a new OpenSSL rebuilds OpenSSL alone); a part whose stamp
# matches is used as it is, so each part builds once per machine.
#
# usage: tools/windows/deps.sh [--qemu] [--archive <folder>]
#   --archive <folder>: then writes <folder>/<cache name>.tar.xz of each cache
#   (win32-deps.tar.xz, and qemu-i386.tar.xz with --qemu).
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
# stdout carries only the cache folder of Qt and OpenSSL (qemu-i386 lies
# beside it, in qemu-i386/); progress goes to stderr, and a failed step prints
# its cause and the path of its full log.
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/../.." && pwd)
. "$root_dir/tools/ensure-packages.sh"

usage() {
    echo "usage: $0 [--qemu] [--archive <folder>] | --root" >&2
    exit 2
}
archive_to=""
only_root=""
with_qemu=""
while [ $# -gt 0 ]; do
    case "$1" in
    --root) only_root=1 ;;
    --qemu) with_qemu=1 ;;
    --archive)
        [ $# -ge 2 ] || usage
        archive_to=$(mkdir -p "$2" && cd "$2" && pwd)
        shift
        ;;
    *) usage ;;
    esac
    shift
done
say() { echo "deps.sh: $*" >&2; }
die() {
    say "$*"
    exit 1
}

name=win32-deps
host=i686-w64-mingw32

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
openssl_options=(mingw --cross-compile-prefix=$host- no-tests shared)
# Static: the cache works on any machine of the kind, with or without glib.
# Of the optional features only the extended attributes' system calls, in
# which wine keeps the DOS attributes of a file (hidden, system).
qemu_options=(--target-list=i386-linux-user --static --without-default-features --enable-attr
    --disable-docs --disable-tools --disable-werror)
qemu_patch=$root_dir/tools/windows/qemu-i386.patch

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
mingw_package=g++-mingw-w64-i686-posix
mingw_version=$(dpkg-query -W -f='${Version}' "$mingw_package")

# Each cache folder's stamp file, as this run would write it. Qt's and
# OpenSSL's cache has one stamp file for both; a part's stamp is its own
# lines of it.
declare -A stamp
stamp[$name]=$(printf '%s\n' "qtbase-opensource-src $qt_version" "openssl $openssl_version" \
    "$mingw_package $mingw_version" "qt: ${qt_options[*]}" "openssl: ${openssl_options[*]}")
parts=(openssl qt)
if [ -n "$with_qemu" ]; then
    qemu_version=$(source_version qemu)
    stamp[qemu-i386]=$(printf '%s\n' "qemu $qemu_version" "patch: $(sha256sum <"$qemu_patch" | cut -d' ' -f1)" \
        "qemu: ${qemu_options[*]}")
    parts+=(qemu)
fi
part_stamp() { # <part> < stamp file
    case "$1" in
    qt) grep -E '^(qtbase-opensource-src |g\+\+-mingw-w64-|qt: )' || true ;;
    openssl) grep -E '^(openssl |g\+\+-mingw-w64-|openssl: )' || true ;;
    qemu) cat ;;
    esac
}
# Where a part lies in the cache root, and in which cache folder.
part_dir() {
    case "$1" in
    qt | openssl) echo "$name/$1" ;;
    qemu) echo qemu-i386 ;;
    esac
}
part_cache() { part_dir "$1" | cut -d/ -f1; }
# A file that only a complete part has.
part_file() {
    case "$1" in
    qt) echo "$name/qt/bin/Qt5Core.dll" ;;
    openssl) echo "$name/openssl/lib/libcrypto.dll.a" ;;
    qemu) echo qemu-i386/qemu-i386 ;;
    esac
}
part_ok() {
    local stamp_file
    stamp_file=$cache_root/$(part_cache "$1")/stamp
    [ -f "$stamp_file" ] && [ -f "$cache_root/$(part_file "$1")" ] &&
        [ "$(part_stamp "$1" <"$stamp_file")" = "$(part_stamp "$1" <<<"${stamp[$(part_cache "$1")]}")" ]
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
    say "${parts[*]} are in $cache_root (stamps match)"
else
    if ! flock -n -x "$lock"; then
        say "waiting for other runs that use $cache_root"
        flock -x "$lock"
    fi
fi

work=""
new=$cache_root/.new.$$
cleanup() {
    local status=$?
    "${writer[@]}" rm -rf "$new"
    if [ -n "$work" ]; then
        if [ "$status" -eq 0 ]; then
            rm -rf "$work"
        else
            # Keep the logs of what failed.
            find "$work" -mindepth 1 -maxdepth 1 ! -name '*.log' -exec rm -rf {} +
        fi
    fi
}
trap cleanup EXIT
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

# A part is made in a folder beside the cache, then moved in whole.
declare -A changed=()
install_part() { # <part> <root of the folder that holds it>
    local dir
    dir=$(part_dir "$1")
    changed[$(part_cache "$1")]=1
    "${writer[@]}" mkdir -p "$(dirname "$cache_root/$dir")"
    "${writer[@]}" rm -rf "${cache_root:?}/$dir"
    "${writer[@]}" mv "$2/$dir" "$cache_root/$dir"
}

todo=()
for part in "${parts[@]}"; do
    part_ok "$part" || todo+=("$part")
done

# Parts from an archive whose stamp matches.
if [ ${#todo[@]} -gt 0 ] && [ -n "${ZKEP_WIN_DEPS_ARCHIVES:-}" ]; then
    left=()
    declare -A archived_stamp=()
    for part in "${todo[@]}"; do
        c=$(part_cache "$part")
        archive=$ZKEP_WIN_DEPS_ARCHIVES/$c.tar.xz
        if [ -f "$archive" ] && [ -z "${archived_stamp[$c]+set}" ]; then
            archived_stamp[$c]=$(tar -xJOf "$archive" "$c/stamp" 2>/dev/null || true)
        fi
        if [ -n "${archived_stamp[$c]:-}" ] &&
            [ "$(part_stamp "$part" <<<"${archived_stamp[$c]}")" = "$(part_stamp "$part" <<<"${stamp[$c]}")" ]; then
            say "unpacking $part from $archive"
            started=$(date +%s)
            "${writer[@]}" rm -rf "$new"
            "${writer[@]}" mkdir -p "$new"
            "${writer[@]}" tar -C "$new" -xJf "$archive" "$(part_dir "$part")"
            install_part "$part" "$new"
            say "unpacked in $(($(date +%s) - started)) s"
        else
            left+=("$part")
        fi
    done
    todo=("${left[@]}")
fi

if [ ${#todo[@]} -gt 0 ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/zkep-deps.XXXXXX")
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
            say "building OpenSSL $openssl_version (minutes; logs in $work)"
            (
                cd "$work"
                # Only the upstream tarball may be there for a security update; it is enough.
                logged "downloading OpenSSL's source" "$work/openssl-source.log" \
                    apt-get source --download-only --tar-only "openssl=$openssl_version"
                tar -xf openssl_*.orig.tar.*
                cd openssl-*/
                logged "OpenSSL's configure" "$work/openssl-configure.log" \
                    ./Configure "${openssl_options[@]}" --prefix="$cache_root/$name/openssl" --libdir=lib
                logged "OpenSSL's build" "$work/openssl-build.log" make -j"$jobs" build_libs
                logged "OpenSSL's install" "$work/openssl-install.log" \
                    make DESTDIR="$stage" install_dev install_runtime_libs
            )
            ;;
        qt)
            say "building Qt $qt_version (about 15 minutes on 8 cores; logs in $work)"
            (
                cd "$work"
                logged "downloading Qt's source" "$work/qt-source.log" \
                    apt-get source "qtbase-opensource-src=$qt_version"
                cd qtbase-opensource-src-*/
                logged "Qt's configure" "$work/qt-configure.log" \
                    ./configure "${qt_options[@]}" -prefix "$cache_root/$name/qt"
                logged "Qt's build" "$work/qt-build.log" make -j"$jobs"
                logged "Qt's install" "$work/qt-install.log" make INSTALL_ROOT="$stage" install
            )
            ;;
        qemu)
            say "building qemu-i386 from qemu $qemu_version with $(basename "$qemu_patch") (logs in $work)"
            ensure_packages "${QEMU_BUILD_PACKAGES[@]}" >&2
            (
                mkdir "$work/qemu"
                cd "$work/qemu"
                # With Debian's own patches applied.
                logged "downloading qemu's source" "$work/qemu-source.log" apt-get source "qemu=$qemu_version"
                cd qemu-*/
                logged "applying $(basename "$qemu_patch")" "$work/qemu-patch.log" patch -p1 -i "$qemu_patch"
                mkdir build
                cd build
                logged "qemu's configure" "$work/qemu-configure.log" ../configure "${qemu_options[@]}"
                logged "qemu's build" "$work/qemu-build.log" ninja -j"$jobs" qemu-i386
                mkdir -p "$stage$cache_root/qemu-i386"
                cp qemu-i386 "$stage$cache_root/qemu-i386/"
            )
            ;;
        esac
        install_part "$part" "$stage$cache_root"
        say "$part built in $(($(date +%s) - started)) s"
    done
fi

# The stamps, written last, say what the cache now holds.
for c in "${!changed[@]}"; do
    printf '%s\n' "${stamp[$c]}" | "${writer[@]}" tee "$cache_root/$c/stamp.new" >/dev/null
    "${writer[@]}" mv "$cache_root/$c/stamp.new" "$cache_root/$c/stamp"
done
# Back to a shared lock: the caller may go on reading the cache.
flock -s "$lock"

if [ -n "$archive_to" ]; then
    for c in "${!stamp[@]}"; do
        say "writing $archive_to/$c.tar.xz"
        tar -C "$cache_root" -cJf "$archive_to/.$c.tar.xz.$$" "$c"
        mv "$archive_to/.$c.tar.xz.$$" "$archive_to/$c.tar.xz"
    done
fi
echo "$cache_root/$name"
