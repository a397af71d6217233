#!/usr/bin/env bash
# Checks the Windows program folder as it is shipped: zkep.exe is a GUI
# program (no console window) that carries its icon with three images, its
# version block and its manifest (no elevation, long paths); the Qt platform
# plug-in lies in platforms/; and every DLL that the program and its plug-ins
# import lies in the folder or is one of Windows' own (one that wine has its
# own build of).
# usage: windows_folder.sh <objdump> <wine's DLL folder for this architecture> <program folder>
set -euo pipefail
objdump=$1 system=$2 folder=$3
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

exe="$folder/zkep.exe"
header=$("$objdump" -p "$exe")
grep -q 'file format pei-i386' <<<"$header" || fail "zkep.exe is not a 32-bit Windows program"
grep -Eq '^Subsystem[[:space:]]+0*2[[:space:]]' <<<"$header" || fail "zkep.exe is not a GUI program"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
resources=$(wrestool -l "$exe")
grep -q -- '--type=16 ' <<<"$resources" || fail "no version block"
grep -q -- '--type=24 ' <<<"$resources" || fail "no manifest"
wrestool -x --type=14 -o "$work/icon.ico" "$exe" 2>/dev/null || fail "no icon"
sizes=$(icotool -l "$work/icon.ico" 2>/dev/null | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | sort -n | tr '\n' ' ')
[ "$sizes" = "64 128 256 " ] || fail "icon images: $sizes, not 64 128 256"
wrestool -x --raw --type=24 -o "$work/manifest.xml" "$exe"
grep -q 'level="asInvoker"' "$work/manifest.xml" || fail "the manifest asks for elevation"
# Long paths: the element of the 2016 Windows settings, under <application>.
long_paths='<application xmlns="urn:schemas-microsoft-com:asm.v3">[[:space:]]*<windowsSettings '
long_paths+='xmlns:([[:alnum:]]+)="http://schemas.microsoft.com/SMI/2016/WindowsSettings">[[:space:]]*'
long_paths+='<\1:longPathAware>true</\1:longPathAware>'
tr -d '\r\n' <"$work/manifest.xml" | grep -Eq "$long_paths" || fail "the manifest does not declare long paths"
wrestool -x --raw --type=16 -o "$work/version.bin" "$exe"
# The block's texts are UTF-16.
iconv -f UTF-16LE -t UTF-8 "$work/version.bin" 2>/dev/null | tr -d '\0' | grep -q '岚匣' || fail "no product name"

for image in min.png max.png restore.png close.png platforms/qwindows.dll; do
    [ -f "$folder/$image" ] || fail "$image is missing"
done

checked=0
while IFS= read -r -d '' binary; do
    while read -r name; do
        [ -n "$name" ] || continue
        if [ -z "$(find "$folder" -maxdepth 1 -iname "$name" -print -quit)" ] &&
            [ -z "$(find "$system" -maxdepth 1 -iname "$name" -print -quit)" ]; then
            fail "${binary#"$folder"/} imports $name, which is neither in the folder nor Windows' own"
        fi
        checked=$((checked + 1))
    done < <("$objdump" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
done < <(find "$folder" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
echo "$checked imports checked"
[ "$failures" -eq 0 ]
