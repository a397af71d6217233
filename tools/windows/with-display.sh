#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, so that programs started
# side by side (tests under CTest) never share a screen, a focus or a
# clipboard. Xvfb picks a free display number itself and says which.
# usage: with-display.sh <command> [args...]
set -uo pipefail
fifo_dir=$(mktemp -d)
mkfifo "$fifo_dir/display"
# In the namespace of with-qemu.sh, the displays' sockets are the
# namespace's own, and the lock files in /tmp name processes of the machine
# that the namespace cannot see: Xvfb would take them for stale ones and
# remove them. There the sockets alone keep two displays apart.
nolock=()
[ "${ZKEP_QEMU_NAMESPACE:-}" != inside ] || nolock=(-nolock)
Xvfb -displayfd 3 "${nolock[@]}" -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo_dir/display" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$fifo_dir"' EXIT
read -r -t 30 number <"$fifo_dir/display" || {
    echo "with-display.sh: Xvfb did not start" >&2
    exit 1
}
export DISPLAY=":$number"
"$@"
