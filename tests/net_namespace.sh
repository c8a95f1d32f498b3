#!/bin/sh
# Runs a command in a network namespace of its own (with user and mount namespaces: `unshare -rnm`) where
# the test network stands ready:
#   lo up; a veth pair v0 (index 10, the lowest-index adapter, MAC 02:00:00:00:00:0a) / v1 (index 11, MAC
#   02:00:00:00:00:0b, no IPv6 address of its own); v0 with 10.9.0.1/24 and fd00::1/64 (no duplicate address
#   detection, nor for the link-local addresses of these or later interfaces); both ends up.
# /sys is mounted afresh so that it shows this namespace's interfaces. Inside, Q7_TEST_NETWORK=1 is set.
# Exit status: the command's, or 77 when the system refuses the namespaces or the set-up fails.
#
#   tests/net_namespace.sh COMMAND [ARGUMENTS...]
set -u
if [ "${1:-}" = "--inside" ]; then
  shift
  mount -t sysfs sysfs /sys 2>/dev/null || { echo "net_namespace: cannot mount sysfs" >&2; exit 77; }
  {
    # No duplicate address detection on the interfaces made here: a link-local address that turns from
    # tentative to valid a second or two in would change the adapter list under a running test.
    echo 0 >/proc/sys/net/ipv6/conf/default/accept_dad &&
    ip link set lo up &&
    ip link add v0 index 10 address 02:00:00:00:00:0a type veth peer name v1 index 11 address 02:00:00:00:00:0b &&
    ip link set v1 addrgenmode none &&
    ip addr add 10.9.0.1/24 dev v0 &&
    ip addr add fd00::1/64 dev v0 nodad &&
    ip link set v0 up &&
    ip link set v1 up
  } >/dev/null 2>&1 || { echo "net_namespace: cannot set up v0/v1" >&2; exit 77; }
  Q7_TEST_NETWORK=1
  export Q7_TEST_NETWORK
  exec "$@"
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGUMENTS...]" >&2
  exit 2
fi
unshare -rnm true 2>/dev/null || { echo "net_namespace: the system refuses a network namespace" >&2; exit 77; }
exec unshare -rnm sh "$0" --inside "$@"
