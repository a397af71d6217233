#!/usr/bin/env bash
# Starts the shipped Windows program under wine from its own folder, on a
# virtual X display, with a file on its command line; enters a Chinese
# password twice, encrypts, and opens the container with the Linux build's
# engine.
# Then the other way round: a container that the Linux build wrote is listed,
# and the Windows program decrypts it.
# usage: wine_smoke.sh <wine-run.sh> <program folder> <Linux zkep_crypt>
set -euo pipefail
if [ -z "${ZKEP_OWN_DISPLAY:-}" ]; then
    export ZKEP_OWN_DISPLAY=1
    exec "$(dirname "$0")/../../tools/windows/with-display.sh" "$0" "$@"
fi
wine_run=$1 folder=$(readlink -f "$2") native_crypt=$3
password='岚匣口令'

work=$(mktemp -d)
pid=""
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
unset QT_QPA_PLATFORM QT_PLUGIN_PATH # the folder's own plug-ins
export LC_ALL=C.UTF-8

# The password goes in through the clipboard: wine loses some of the
# characters that xdotool types by remapping keys for them.
printf '%s' "$password" | xclip -selection clipboard

# Waits up to <seconds> for a visible window whose name matches <pattern>
# and prints its id. It asks again and again instead of using xdotool's
# --sync: a search fails with BadWindow when a window it looks at goes away
# meanwhile, and wine makes and drops short-lived windows while a program
# starts.
wait_window() { # <pattern> <seconds>
    local deadline=$((SECONDS + $2)) found
    while [ "$SECONDS" -lt "$deadline" ]; do
        found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
        if [ -n "$found" ]; then
            echo "$found"
            return 0
        fi
        sleep 0.2
    done
    return 1
}

# Runs the program with <path> listed, pastes the password into both fields,
# clicks the button at <x> (encrypt or decrypt) and closes the window once
# the summary box has shown.
run_batch() {
    local path=$1 x=$2 window
    # wine shows the Unix root as drive Z:.
    (cd "$folder" && exec "$wine_run" ./zkep.exe "Z:${path//\//\\}") &
    pid=$!
    window=$(wait_window '^岚匣$' 60) || {
        echo "the window did not show"
        return 1
    }
    sleep 1 # let the window take input before it is clicked
    xdotool mousemove --window "$window" 160 126 click 1
    sleep 0.3
    xdotool key ctrl+v
    xdotool mousemove --window "$window" 430 127 click 1
    sleep 0.3
    xdotool key ctrl+v
    sleep 0.3
    xdotool mousemove --window "$window" "$x" 70 click 1
    if ! wait_window '^提示$' 60 >/dev/null; then
        echo "no summary box: the batch did not end"
        return 1
    fi
    xdotool key Return
    sleep 0.5
    xdotool mousemove --window "$window" 872 15 click 1
    timeout 30 tail --pid="$pid" -f /dev/null || { echo "the program did not end"; return 1; }
    local status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || { echo "exit code $status"; return 1; }
}

# Windows writes, Linux reads.
plain="$work/样本 文件.txt"
printf 'some text to keep secret\n%.0s' {1..300} >"$plain"
cp "$plain" "$work/expected"
run_batch "$plain" 477
test -s "$work/样本 文件.zkep" || { echo "the Windows program wrote no container"; exit 1; }
rm "$plain"
"$native_crypt" dec "$password" "$work/样本 文件.zkep"
cmp "$plain" "$work/expected" || { echo "the Linux build read another text"; exit 1; }
echo "a container of the Windows program opened with the Linux build"

# Linux writes, Windows reads.
plain="$work/往来 账目.csv"
printf 'a;b;c\n1;2;3\n' >"$plain"
cp "$plain" "$work/expected2"
"$native_crypt" enc "$password" "$plain"
rm "$plain"
run_batch "$work/往来 账目.zkep" 609
cmp "$plain" "$work/expected2" || { echo "the Windows program read another text"; exit 1; }
echo "a container of the Linux build opened with the Windows program"
