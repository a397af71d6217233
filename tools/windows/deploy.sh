#!/usr/bin/env bash
# Makes the program folder of the Windows build: the executable, the Qt
# plug-ins it uses in their folders below it, the title-bar images, and every
# DLL that these import, found in the given folders (Qt's, OpenSSL's and
# MinGW's), with the DLLs those import in turn. An import found in none of
# them is one of Windows' own. Then zips the folder.
#
# What is shipped carries no debugging sections.
#
# usage: deploy.sh <objdump> <strip> <zkep.exe> <qt plugins folder> <out folder>
#                  <zip> <title image>... -- <DLL folder>...
set -euo pipefail
objdump=$1 strip=$2 exe=$3 plugins=$4 out=$5 zip=$6
shift 6
images=()
while [ "$1" != "--" ]; do
    images+=("$1")
    shift
done
shift
dll_folders=("$@")

# The plug-ins the program loads: the platform, the style Qt picks on
# Windows, and the reader of the window's .ico icon.
plugin_files=(platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll)

rm -rf "$out"
mkdir -p "$out"
cp "$exe" "${images[@]}" "$out/"
for plugin in "${plugin_files[@]}"; do
    mkdir -p "$out/$(dirname "$plugin")"
    cp "$plugins/$plugin" "$out/$plugin"
done

imports() {
    "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r'
}

# Breadth first over the import lists; names compare without case, as
# Windows does.
queue=("$out/$(basename "$exe")")
for plugin in "${plugin_files[@]}"; do
    queue+=("$out/$plugin")
done
declare -A seen=()
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r name; do
        key=${name,,}
        [ -n "$key" ] && [ -z "${seen[$key]:-}" ] || continue
        seen[$key]=1
        for folder in "${dll_folders[@]}"; do
            found=$(find "$folder" -maxdepth 1 -iname "$name" -print -quit 2>/dev/null)
            if [ -n "$found" ]; then
                cp "$found" "$out/"
                queue+=("$out/$(basename "$found")")
                break
            fi
        done
    done < <(imports "$file")
done

find "$out" -type f \( -iname '*.exe' -o -iname '*.dll' \) -exec "$strip" --strip-unneeded {} +

rm -f "$zip"
(cd "$(dirname "$out")" && zip -qr "$zip" "$(basename "$out")")
