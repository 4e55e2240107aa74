#!/bin/sh
# Runs the given test binary in a new network namespace where only loopback is up.
# Exits 77 (skipped) when that cannot be set up here.
binary=$1
shift
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null 2>&1; then
    echo "skipped: needs root and unshare for a network namespace"
    exit 77
fi
ip=$(command -v ip || echo /usr/sbin/ip)
if ! unshare -n "$ip" link set lo up >/dev/null 2>&1; then
    echo "skipped: cannot create a network namespace here"
    exit 77
fi
exec unshare -n sh -c 'ip=$0; bin=$1; shift; "$ip" link set lo up && exec "$bin" "$@"' "$ip" "$binary" "$@"
