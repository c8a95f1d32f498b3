#!/bin/sh
# Runs a command in a network of two namespaces, each with a message bus and a discovery daemon of its own
# that neither see nor touch the machine's:
#   this namespace ("A", entered with `unshare -nmu`): tmpfs over /run, host name q7-a, veth end va
#     (10.77.0.1/24 and its IPv6 link-local address);
#   a second one ("B", `ip netns add` inside, then a mount and UTS namespace of its own): tmpfs over its
#     /run, host name q7-b, veth end vb (10.77.0.2/24). No route leads out of either.
# Each bus is a dbus-daemon of type system on unix:path=/run/dbus/system_bus_socket of its own /run; each
# daemon an avahi-daemon on its veth end (wide-area and workstation off), stopped by its pid at the end.
# Inside, Q7_DISCOVERY_NETWORK=1 is set, Q7_WORK_DIR is WORKDIR (a/ and b/ hold each side's configurations,
# logs and pid files) and Q7_PEER_PID names a process in B: `nsenter -t $Q7_PEER_PID -n -m -u CMD` runs CMD
# there.
# Needs root; exit status 77 when the namespaces or daemons cannot be had, else the command's.
#
#   tests/discovery/discovery_network.sh WORKDIR COMMAND [ARGUMENTS...]
set -u

write_configs() {  # dir interface host
  cat >"$1/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  cat >"$1/avahi.conf" <<CONF
[server]
host-name=$3
use-ipv4=yes
use-ipv6=yes
allow-interfaces=$2
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
[reflector]
enable-reflector=no
[rlimits]
CONF
}

# True until 30 s have passed since `deadline` was set: waits are bounded in time, not in rounds, whose
# length grows with the machine's load.
deadline=0
set_deadline() { deadline=$(($(date +%s) + 30)); }
in_time() { [ "$(date +%s)" -lt "$deadline" ]; }

# Starts the bus and the daemon of this /run; their pids go to dir/bus.pid and dir/avahi.pid.
start_daemons() {  # dir interface host
  mkdir -p "$1" && write_configs "$@" || return 1
  mkdir -p /run/dbus /run/avahi-daemon
  dbus-daemon --config-file="$1/bus.conf" --nofork --nopidfile >"$1/bus.log" 2>&1 &
  echo $! >"$1/bus.pid"
  set_deadline
  while [ ! -S /run/dbus/system_bus_socket ]; do
    in_time || { echo "discovery network: no bus in $1 after 30 s" >&2; return 1; }
    sleep 0.01
  done
  avahi-daemon -f "$1/avahi.conf" --no-drop-root --no-chroot --no-rlimits >"$1/avahi.log" 2>&1 &
  echo $! >"$1/avahi.pid"
  set_deadline
  until avahi-daemon -c 2>/dev/null; do
    in_time || { echo "discovery network: no daemon in $1 after 30 s" >&2; cat "$1/avahi.log" >&2; return 1; }
    sleep 0.01
  done
}

stop_daemons() {  # dir
  for name in avahi bus; do
    [ -f "$1/$name.pid" ] && kill "$(cat "$1/$name.pid")" 2>/dev/null
  done
}

case "${1:-}" in
  --peer)  # in B's network namespace: its own /run, host name and daemons, then held until killed
    dir=$2
    mount -t tmpfs tmpfs /run && hostname q7-b || exit 77
    start_daemons "$dir" vb q7-b || exit 77
    # Ready for the stop before the pid is told, and the pid file appears whole: a reader that found it empty
    # would stop no one, and wait for this shell for ever.
    trap 'stop_daemons "$dir"; exit 0' TERM
    echo $$ >"$dir/peer.pid.new" && mv "$dir/peer.pid.new" "$dir/peer.pid"
    while :; do sleep 1 & wait $!; done
    ;;
  --inside)
    shift
    work=$1
    shift
    {
      mount -t tmpfs tmpfs /run && hostname q7-a && ip link set lo up &&
      ip link add va type veth peer name vb && ip netns add q7b && ip link set vb netns q7b &&
      sysctl -qw net.ipv6.conf.va.accept_dad=0 && ip addr add 10.77.0.1/24 dev va && ip link set va up &&
      ip netns exec q7b sh -c 'ip link set lo up && sysctl -qw net.ipv6.conf.vb.accept_dad=0 &&
                               ip addr add 10.77.0.2/24 dev vb && ip link set vb up'
    } >"$work/setup.log" 2>&1 || { echo "discovery network: cannot set up the namespaces" >&2; cat "$work/setup.log" >&2; exit 77; }
    start_daemons "$work/a" va q7-a || exit 77
    ip netns exec q7b unshare -mu sh "$0" --peer "$work/b" &
    holder=$!
    set_deadline
    while [ ! -f "$work/b/peer.pid" ]; do
      if ! in_time || ! kill -0 $holder 2>/dev/null; then
        echo "discovery network: the second namespace did not start" >&2
        stop_daemons "$work/a"; exit 77
      fi
      sleep 0.01
    done
    Q7_DISCOVERY_NETWORK=1
    Q7_PEER_PID=$(cat "$work/b/peer.pid")
    Q7_WORK_DIR=$work
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
    export Q7_DISCOVERY_NETWORK Q7_PEER_PID Q7_WORK_DIR DBUS_SYSTEM_BUS_ADDRESS
    "$@"
    status=$?
    # The second namespace's shell (ip netns exec and unshare exec it: it is the holder too).
    kill "$Q7_PEER_PID" "$holder" 2>/dev/null
    wait $holder 2>/dev/null
    stop_daemons "$work/a"
    exit $status
    ;;
esac
if [ $# -lt 2 ]; then
  echo "usage: $0 WORKDIR COMMAND [ARGUMENTS...]" >&2
  exit 2
fi
[ "$(id -u)" -eq 0 ] || { echo "discovery network: needs root" >&2; exit 77; }
for tool in dbus-daemon avahi-daemon avahi-browse nsenter; do
  command -v $tool >/dev/null 2>&1 || { echo "discovery network: $tool is not installed" >&2; exit 77; }
done
unshare -nmu true 2>/dev/null || { echo "discovery network: the system refuses the namespaces" >&2; exit 77; }
exec unshare -nmu sh "$0" --inside "$@"
