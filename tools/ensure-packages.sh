# Sourced by run.sh and test.sh: installs the Debian packages named in
# $@ that are not installed yet, so a machine that has them needs no network.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "Missing Debian packages: ${missing[*]}. This user has no sudo; root can install them with" \
                "apt-get install --no-install-recommends ${missing[*]}" >&2
            return 1
        fi
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building the program needs.
BUILD_PACKAGES=(cmake make g++ pkg-config qtbase5-dev qtbase5-dev-tools libssl-dev)
# What the tests need besides: a font for the widgets, the virtual X display
# and the tool that drives the real program on it, MinGW's resource compiler,
# and the 32-bit MinGW C++ compiler of the Windows build for the syntax check
# of the Windows branches; exFAT and FAT through FUSE (exfat-fuse, fusefat,
# and their mkfs), file systems that ignore case and have no O_TMPFILE,
# mounted from images.
TEST_PACKAGES=(fonts-dejavu-core xvfb xauth xdotool binutils-mingw-w64-i686 g++-mingw-w64-i686-posix
    exfat-fuse exfatprogs fusefat dosfstools)
# What fuzz/run.sh needs besides: clang and its libFuzzer runtime.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# What running the program needs besides: a font with the Chinese texts.
RUN_PACKAGES=(fonts-wqy-microhei)
# What building the 32-bit Windows program and its dependencies needs:
# MinGW-w64's compilers with posix threads (std::thread) and their binutils;
# zip; and icoutils, which reads the executable's resources back.
WINDOWS_BUILD_PACKAGES=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
    make perl python3 zip icoutils)
# What running the Windows tests needs besides: wine with its 32-bit part,
# and what drives the real program on a virtual display.
WINDOWS_TEST_PACKAGES=(wine wine32:i386 wine64 xvfb xauth xdotool xclip)
# What building qemu-i386 from Debian's qemu source needs, where the machine
# runs no 32-bit code (tools/windows/deps.sh --qemu); it links glib and zlib
# statically.
QEMU_BUILD_PACKAGES=(gcc make ninja-build meson pkg-config python3 libglib2.0-dev zlib1g-dev)
