#!/usr/bin/env bash
# Builds what the Windows program links, Qt 5 (qtbase) and OpenSSL's
# libcrypto, with MinGW-w64 (posix threads) from Debian's own source packages,
# into a cache folder outside the checkout. A stamp in the cache says what it
# was built from; a cache whose stamp matches is used as it is, so the build
# runs once per machine.
#
# usage: tools/windows/deps.sh [i686|x86_64]
#   i686 (the default): for the shipped 32-bit program.
#   x86_64: for the 64-bit build of the same sources that the tests run under
#   wine where the machine cannot run 32-bit code (see test.sh).
# Prints the cache folder on its last line; ZKEP_WIN_CACHE names another.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/ensure-packages.sh"

arch=${1:-i686}
case "$arch" in
i686)
    cache=${ZKEP_WIN_CACHE:-/var/cache/zkep/win32-deps}
    openssl_target=mingw
    ;;
x86_64)
    cache=${ZKEP_WIN_CACHE:-/var/cache/zkep/win64-deps}
    openssl_target=mingw64
    ;;
*)
    echo "usage: $0 [i686|x86_64]" >&2
    exit 2
    ;;
esac
host=$arch-w64-mingw32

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

ensure_packages "${WINDOWS_BUILD_PACKAGES[@]}" dpkg-dev

# `apt-get source` reads deb-src entries: the machine's own Debian sources,
# in a file of ours.
src_list=/etc/apt/sources.list.d/zkep-deb-src.sources
if ! grep -qs "deb-src" "$src_list"; then
    echo "Adding $src_list"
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
    } > "$src_list"
    apt-get update -qq
fi
if ! apt-cache showsrc qtbase-opensource-src 2>/dev/null | grep -q '^Version:'; then
    apt-get update -qq
fi

source_version() {
    apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -n 1
}
qt_version=$(source_version qtbase-opensource-src)
openssl_version=$(source_version openssl)
mingw_package=g++-mingw-w64-${arch//_/-}-posix
mingw_version=$(dpkg-query -W -f='${Version}' "$mingw_package")

stamp=$(printf '%s\n' "qtbase-opensource-src $qt_version" "openssl $openssl_version" \
    "$mingw_package $mingw_version" "qt: ${qt_options[*]}" "openssl: ${openssl_options[*]}")
if [ -f "$cache/stamp" ] && [ "$(cat "$cache/stamp")" = "$stamp" ]; then
    echo "$cache"
    exit 0
fi

echo "Building the Windows dependencies into $cache (once per machine):"
echo "$stamp"
started=$(date +%s)
work=$(mktemp -d "${TMPDIR:-/tmp}/zkep-$arch-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Built where it stays: Qt's host tools know their install folder. The stamp,
# written last, marks a complete cache.
new=$cache
rm -rf "$new"
mkdir -p "$new"

# The posix thread model's compilers under the plain names that Qt's and
# OpenSSL's build files call.
mkdir -p "$work/bin"
for tool in gcc g++; do
    ln -s "$(command -v $host-$tool-posix)" "$work/bin/$host-$tool"
done
export PATH="$work/bin:$PATH"
jobs=$(nproc)

(
    cd "$work"
    # Only the upstream tarball may be there for a security update; it is enough.
    apt-get source --download-only --tar-only -qq "openssl=$openssl_version"
    tar -xf openssl_*.orig.tar.*
    cd openssl-*/
    ./Configure "${openssl_options[@]}" --prefix="$new/openssl" --libdir=lib
    make -j"$jobs" build_libs >/dev/null
    make install_dev install_runtime_libs >/dev/null
)

(
    cd "$work"
    apt-get source -qq "qtbase-opensource-src=$qt_version"
    cd qtbase-opensource-src-*/
    ./configure "${qt_options[@]}" -prefix "$new/qt" >configure.log 2>&1 || {
        tail -n 40 configure.log
        exit 1
    }
    make -j"$jobs" >/dev/null
    make install >/dev/null
)

echo "$stamp" > "$cache/stamp"
echo "Windows dependencies built in $(($(date +%s) - started)) s"
echo "$cache"
