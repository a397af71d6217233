#!/usr/bin/env bash
# Runs a command on a machine whose kernel runs no 32-bit x86 code (wine's
# 32-bit loader is such code): in a user, mount, PID and network namespace of
# its own, where a binfmt_misc instance of the namespace's own hands every
# 32-bit x86 ELF program to qemu-i386. Nothing changes machine-wide: the
# handler, the X displays' sockets (in /tmp/.X11-unix and among the abstract
# socket names) are the namespace's, and every process the command leaves
# behind ends with it.
# Needs Linux 6.7 or later, whose binfmt_misc has handlers per user namespace.
# usage: with-qemu.sh <qemu-i386> <command> [args...]
#        with-qemu.sh --check
# --check makes the namespace and its binfmt_misc, and no more: it says early,
# before any build, why this machine cannot run the command this way.
set -euo pipefail
if [ "$1" = --check ]; then
    qemu=--check
else
    qemu=$(readlink -f "$1")
fi
shift

# Waits for <pid> and returns its status; INT and TERM run <command>.
wait_for() { # <pid> <command>
    local status
    trap "$2" INT TERM
    while :; do
        wait "$1" && status=0 || status=$?
        # A trapped signal ends the wait early; the process ends the loop.
        kill -0 "$1" 2>/dev/null || break
    done
    trap - INT TERM
    return "$status"
}

# Says why the namespaces cannot be made, if they cannot, and ends the script.
check_namespaces() {
    local error hint
    error=$(unshare --user --map-root-user "${namespaces[@]}" true 2>&1) && return 0
    if [ "$(cat /proc/sys/user/max_user_namespaces 2>/dev/null)" = 0 ]; then
        hint="user.max_user_namespaces is 0: set it above 0 (for example sysctl -w user.max_user_namespaces=10000)."
    elif [ "$(id -u)" -ne 0 ] && [ "$(cat /proc/sys/kernel/unprivileged_userns_clone 2>/dev/null)" = 0 ]; then
        hint="kernel.unprivileged_userns_clone is 0: set it to 1 (sysctl -w kernel.unprivileged_userns_clone=1), or run as root."
    elif [ "$(id -u)" -ne 0 ] && [ "$(cat /proc/sys/kernel/apparmor_restrict_unprivileged_userns 2>/dev/null)" = 1 ]; then
        hint="kernel.apparmor_restrict_unprivileged_userns is 1: set it to 0, or run as root."
    else
        hint="A container or a security policy forbids user namespaces here: allow them (Docker: --security-opt seccomp=unconfined, or --privileged)."
    fi
    error=${error//$'\n'/; }
    echo "with-qemu.sh: cannot make a user namespace (${error%.}), which running 32-bit programs through qemu-i386 needs." >&2
    echo "$hint" >&2
    exit 1
}

if [ "${ZKEP_QEMU_NAMESPACE:-}" != inside ]; then
    namespaces=(--mount --pid --net --fork --mount-proc --kill-child)
    check_namespaces
    # The folder of X's sockets, which the namespace covers with its own.
    [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
    # with-display.sh reads ZKEP_QEMU_NAMESPACE too.
    export ZKEP_QEMU_NAMESPACE=inside
    if [ "$(id -u)" -ne 0 ]; then
        unshare --user --map-root-user "${namespaces[@]}" "$0" "$qemu" "$@" &
        namespace=$!
    else
        # Root keeps every user and group as it is, so that what the tests
        # do as root (give a file to another user) works as it does outside.
        # Only root may map them all, and unshare maps no more than one.
        unshare --user "${namespaces[@]}" "$0" "$qemu" "$@" &
        namespace=$!
        until [ "$(readlink "/proc/$namespace/ns/user")" != "$(readlink /proc/self/ns/user)" ]; do
            sleep 0.01
        done
        echo "0 0 4294967295" >"/proc/$namespace/uid_map"
        echo "0 0 4294967295" >"/proc/$namespace/gid_map"
    fi
    # unshare holds INT and TERM back while it waits: they go to the
    # namespace's first process, its child.
    wait_for "$namespace" "kill -TERM \$(cat /proc/$namespace/task/$namespace/children) 2>/dev/null" &&
        status=0 || status=$?
    exit "$status"
fi
# Nothing is allowed before the user ids are mapped.
until [ -n "$(cat /proc/self/uid_map)" ]; do
    sleep 0.01
done

mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
if ! error=$(mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>&1); then
    IFS=.- read -r major minor _ <<<"$(uname -r)"
    if [ "$major" -lt 6 ] || { [ "$major" -eq 6 ] && [ "$minor" -lt 7 ]; }; then
        echo "with-qemu.sh: Linux $(uname -r) has no binfmt_misc per user namespace (${error%.}), which running 32-bit programs through qemu-i386 needs." >&2
        echo "Use Linux 6.7 or later, or a kernel that runs 32-bit code (IA-32 emulation)." >&2
    else
        echo "with-qemu.sh: cannot mount binfmt_misc in the namespace (${error%.}), which running 32-bit programs through qemu-i386 needs." >&2
        echo "It needs binfmt_misc in the kernel (CONFIG_BINFMT_MISC; /proc/filesystems lists it once loaded)." >&2
    fi
    exit 1
fi
[ "$qemu" != --check ] || exit 0

# The magic and mask of qemu's own qemu-binfmt-conf.sh for i386: 32-bit,
# little-endian ELF, an executable or a shared object, machine 3 (i386).
# F opens qemu now, so that it need not be found inside the namespace later;
# O hands it the program as an open file; C takes the credentials from it.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
echo ":qemu-i386:M::$magic:$mask:$qemu:FOC" >/proc/sys/fs/binfmt_misc/register
# qemu reads all 32 bytes of a masked AVX2 load (vpmaskmovd/q), so a load
# that ends near an unmapped page faults; Qt's drawing code has such loads.
export QEMU_CPU=max,-avx2

# This shell is the namespace's first process: when the command ends, it asks
# what is left to end (a wine server saves its registry then) before the
# namespace takes the rest.
"$@" &
command=$!
wait_for "$command" "kill -TERM $command 2>/dev/null" && status=0 || status=$?
kill -TERM -1 2>/dev/null || true
for _ in $(seq 100); do
    left=(/proc/[0-9]*)
    [ ${#left[@]} -gt 1 ] || break
    sleep 0.1
done
exit "$status"
