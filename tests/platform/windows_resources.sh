#!/usr/bin/env bash
# Compiles the Windows resource script with MinGW's windres and reads the
# result back, so that a broken script is caught on a machine without Windows.
# usage: windows_resources.sh <windres> <zkep.rc> <folder of fileLock.ico> <work folder>
set -euo pipefail
windres=$1 rc=$2 images=$3 work=$4
mkdir -p "$work"
# windres runs the MinGW gcc to preprocess; the host's cpp does the same job.
"$windres" --preprocessor=cpp -c 65001 -I "$(dirname "$rc")" -I "$images" -O res -i "$rc" -o "$work/zkep.res"
"$windres" -i "$work/zkep.res" -O rc >"$work/zkep.decompiled.rc"

fail=0
expect() {
    if ! grep -qF -- "$1" "$work/zkep.decompiled.rc"; then
        echo "missing from the compiled resources: $1"
        fail=1
    fi
}
# The three images of the application icon, 64, 128 and 256 pixels (0 means 256).
expect '"\100\100\000\000", 1, 32'
expect '"\200\200\000\000", 1, 32'
expect '"\000\000\000\000", 1, 32'
# The version block; the Chinese texts come back as UTF-16 code units.
expect 'FILEVERSION 1, 0, 0, 0'
expect 'PRODUCTVERSION 1, 0, 0, 0'
expect 'VALUE "ProductName", L"\x5c9a\x5323"'                                        # 岚匣
expect 'VALUE "CompanyName", L"\x77f3\x781a\x4e09\x90ce"'                            # 石砚三郎
expect 'VALUE "FileDescription", L"\x4e00\x6b3eAES\x52a0\x5bc6\x8f6f\x4ef6By\x77f3\x781a\x4e09\x90ce"'
expect 'VALUE "FileVersion", "1.0.0.0"'
expect 'VALUE "ProductVersion", "1.0.0.0"'
# The manifest asks for no elevation and declares long paths.
expect '1 24 /* RT_MANIFEST */'
expect 'level=""asInvoker""'
expect '<ws2:longPathAware>true</ws2:longPathAware>'
exit $fail
