#!/usr/bin/env bash
# Starts the real program on a virtual X display with a file on its command
# line, encrypts that file through the window and closes the window by its
# title-bar button. The container on disk and the summary box show that the
# row was listed; the exit code must be 0.
# usage: x11_smoke.sh <zkep executable>
set -euo pipefail
if [ -z "${ZKEP_ON_XVFB:-}" ]; then
    export ZKEP_ON_XVFB=1
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

exe=$(readlink -f "$1")
work=$(mktemp -d)
pid=""
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
plain="$work/样本 文件.txt"
echo "some text to keep secret" >"$plain"

unset QT_QPA_PLATFORM
cd "$(dirname "$exe")" # the title-bar sprites lie beside the program
"$exe" "$plain" &
pid=$!

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^岚匣$' | head -n 1)
sleep 0.5 # let the window take input before it is clicked
# Positions inside the fixed 888 x 618 window: both password fields, then the
# encrypt button of the tool-button bar.
xdotool mousemove --window "$window" 160 126 click 1 type 'pass word'
xdotool mousemove --window "$window" 430 127 click 1 type 'pass word'
xdotool mousemove --window "$window" 477 70 click 1

timeout 20 xdotool search --sync --onlyvisible --name '^提示$' >/dev/null
test -s "$work/样本 文件.zkep" || { echo "no container was written"; exit 1; }
xdotool key Return # the modal summary box has the focus

# The close button at the right end of the title bar.
sleep 0.5
xdotool mousemove --window "$window" 872 15 click 1
status=0
timeout 20 tail --pid="$pid" -f /dev/null || { echo "the program did not end"; exit 1; }
wait "$pid" || status=$?
echo "exit code $status"
exit "$status"
