#!/usr/bin/env bash
# The receive offload on q7's input where the kernel can coalesce: a logger in a network namespace of its
# own sends over a veth pair (g1 there, g0 here, receive offload on) to a relaying item whose input is on
# g0, its output a Tx on v0 to the counting receiver on v1. The sender is the reference one whose batches
# leave segmented (anchors/blastseg.c); each run is checked at the receiver (length, check value, order,
# sender).
#
#   bench/udp_gro/run.sh BUILD_DIR
#
# q7 is started twice, in turn: reading coalesced buffers (UDP_GRO, its default) and datagram by datagram
# (Q7_UDP_GRO=0: the kernel splits each buffer for it). For each it climbs a rate ladder (UDP_GRO_RATES,
# "50000 100000 150000 200000 250000 300000 350000 400000"), UDP_GRO_RUNS (2) runs of UDP_GRO_SECONDS
# (2 s) per rate, until a rate is not held (the median run lost, duplicated or corrupted a datagram, or its
# p99 latency passed 20 ms; a run whose sender fell short of its pace is not measured), and takes q7's CPU
# time per packet at 100 k pkt/s. Before that, gro_probe.c (a socket bound as q7's input is, taking
# coalesced buffers whole) counts the buffers the kernel coalesced on this road at 100 k pkt/s. Each q7 is
# pinned to one processor (UDP_GRO_CPUS="sender,receiver,q7": the last three by default).
set -euo pipefail
BUILD_DIR=$(cd "${1:?usage: run.sh <build folder>}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
LINE_RATE="$ROOT/bench/line_rate"

if [ "${UDP_GRO_INSIDE:-}" != 1 ]; then
  status=0
  UDP_GRO_INSIDE=1 "$ROOT/tests/net_namespace.sh" bash "$0" "$BUILD_DIR" || status=$?
  [ "$status" -eq 77 ] && echo "udp_gro: no network namespace here; not measured"
  exit "$status"
fi

RECEIVER="$BUILD_DIR/bench/line_rate/q7_line_rate_receiver"
Q7="$BUILD_DIR/server/app/q7"
for program in "$RECEIVER" "$Q7"; do
  [ -x "$program" ] || { echo "udp_gro: missing $program (build with -DQ7_BUILD_BENCH=ON)"; exit 1; }
done
command -v ethtool >/dev/null || { echo "udp_gro: ethtool is missing (scripts/setup installs it)"; exit 1; }
CORES=$(nproc)
IFS=, read -r CPU_SEND CPU_RECV CPU_Q7 <<<"${UDP_GRO_CPUS:-$((CORES - 3)),$((CORES - 2)),$((CORES - 1))}"
RATES=${UDP_GRO_RATES:-50000 100000 150000 200000 250000 300000 350000 400000}
RUNS=${UDP_GRO_RUNS:-2}
SECONDS_PER_RUN=${UDP_GRO_SECONDS:-2}

WORK=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

cc -O2 -o "$WORK/blastseg" "$LINE_RATE/anchors/blastseg.c" -lz
cc -O2 -o "$WORK/gro_probe" "$LINE_RATE/gro_probe.c"

# The logger's namespace, and the veth pair into it.
unshare -n sleep 100000 &
PEER=$!
pids+=("$PEER")
for _ in $(seq 100); do [ "$(readlink /proc/$PEER/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break; sleep 0.01; done
ip link add g0 type veth peer name g1 netns "$PEER"
ip addr add 10.8.0.1/24 dev g0
ip link set g0 up
nsenter -t "$PEER" -n sh -c 'ip link set lo up && ip addr add 10.8.0.2/24 dev g1 && ip link set g1 up'
# The kernel coalesces what arrives on g0 for a socket that takes coalesced buffers.
ethtool -K g0 gro on >/dev/null 2>&1 || echo "udp_gro: receive offload could not be turned on for g0"
GRO_STATE=$(ethtool -k g0 | sed -n 's/^generic-receive-offload: \(.*\)/\1/p')
echo "udp_gro: g0's generic-receive-offload: $GRO_STATE"
ip route add 224.0.0.0/4 dev v0

IN_HOST=10.8.0.1
IN_PORT=7501
CONTROL=7502
STREAM_ID=4c520102030405060708090a0b0c0d0e
SEQ=0
send() {  # RATE SECONDS -> "sent=N rate=N"
  local out
  out=$(nsenter -t "$PEER" -n taskset -c "$CPU_SEND" "$WORK/blastseg" "$IN_HOST" "${3:-$IN_PORT}" "$1" "$2" "$SEQ" "$STREAM_ID" 200)
  SEQ=$(sed -n 's/.*next_seq=\([0-9]*\).*/\1/p' <<<"$out")
  sed -n 's/^sent=\([0-9]*\) .*elapsed=\([0-9.]*\).*/\1 \2/p' <<<"$out" | awk '{ printf "sent=%d rate=%.0f\n", $1, $1 / $2 }'
}

# How many buffers the kernel coalesces on this road, at 100 k pkt/s.
PROBE_PORT=7601
taskset -c "$CPU_Q7" "$WORK/gro_probe" "$IN_HOST" "$PROBE_PORT" 8388608 2>"$WORK/gro_probe.log" &
probe=$!
for _ in $(seq 100); do [ -n "$(ss -uan "sport = :$PROBE_PORT" | tail -n +2)" ] && break; sleep 0.02; done
send 100000 "$SECONDS_PER_RUN" "$PROBE_PORT" >/dev/null
sleep 0.3
kill "$probe" 2>/dev/null || true
wait "$probe" 2>/dev/null || true
PROBE=$(sed -n 's/.*\(buffers=[0-9]* coalesced=[0-9]* datagrams=[0-9]*\).*/\1/p' "$WORK/gro_probe.log" | tail -1)
echo "udp_gro: a socket taking coalesced buffers, fed 100000 pkt/s over g0: ${PROBE:-nothing read}, load $(cut -d' ' -f1 /proc/loadavg)"

mkdir -p "$WORK/home"
# shellcheck source=../line_rate/relay_item.sh
. "$LINE_RATE/relay_item.sh"
relay_config g0 "$IN_PORT" >"$WORK/gro.q7cfg"

cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { printf "%.0f\n", ns }'; }
RESULTS="$WORK/runs.csv"
echo "mode,rate,sent,sent_rate,unique,lost,duplicated,corrupt,wrong_sender,p99_us,cpu_ns,buffers,load" >"$RESULTS"

# One q7 at a time: MODE (gro or plain) sets Q7_UDP_GRO.
run_q7() {
  local mode=$1 gro=1
  [ "$mode" = plain ] && gro=0
  rm -rf "$WORK/home" && mkdir -p "$WORK/home"
  HOME="$WORK/home" Q7_UDP_GRO=$gro taskset -c "$CPU_Q7" "$Q7" -f "$WORK/gro.q7cfg" -p "$CONTROL" >"$WORK/q7.$mode.log" 2>&1 &
  Q7_PID=$!
  pids+=("$Q7_PID")
  for _ in $(seq 200); do grep -q "Server started" "$WORK/q7.$mode.log" && break; sleep 0.05; done
  grep -q "Server started" "$WORK/q7.$mode.log" || { echo "udp_gro: q7 did not start"; cat "$WORK/q7.$mode.log"; exit 1; }
  local info group="-" port="-"
  info=$(relay_info_url "$CONTROL")
  for _ in $(seq 20); do
    send 50 0.5 >/dev/null
    read -r group port < <(relay_group "$info")
    [ "$group" != "-" ] && break
  done
  [ "$group" != "-" ] || { echo "udp_gro: q7's output names no group"; exit 1; }
  local held=0 rate run
  for rate in $RATES; do
    for run in $(seq "$RUNS"); do
      taskset -c "$CPU_RECV" "$RECEIVER" "$group" "$port" v0 0 $((rate * SECONDS_PER_RUN + 64)) 500 $((SECONDS_PER_RUN + 10)) seg \
        >"$WORK/receiver.out" &
      local receiver=$!
      for _ in $(seq 100); do grep -q '^ready' "$WORK/receiver.out" && break; sleep 0.02; done
      local ns0 ns1 sent sent_rate
      ns0=$(cpu_ns "$Q7_PID")
      read -r sent sent_rate < <(send "$rate" "$SECONDS_PER_RUN" | sed 's/sent=\([0-9]*\) rate=\([0-9]*\)/\1 \2/')
      ns1=$(cpu_ns "$Q7_PID")
      wait "$receiver" || true
      local r_unique=0 r_duplicated=0 r_corrupt=0 r_wrong_sender=0 r_p99_us="" r_buffers=0 r_beyond=0
      eval "$(tail -1 "$WORK/receiver.out" | tr ' ' '\n' | grep -E '^(unique|duplicated|corrupt|wrong_sender|p99_us|buffers|beyond)=' | sed 's/^/r_/')"
      local lost=$((sent > r_unique ? sent - r_unique : 0)) load
      load=$(cut -d' ' -f1 /proc/loadavg)
      echo "$mode,$rate,$sent,$sent_rate,$r_unique,$lost,$r_duplicated,$((r_corrupt + r_beyond)),$r_wrong_sender,$r_p99_us,$((ns1 - ns0)),$r_buffers,$load" >>"$RESULTS"
      printf '  q7 %-5s %6d pkt/s: sent %d at %d pkt/s, lost %d, duplicated %d, corrupt %d, wrong sender %d, p99 %s us, CPU %d ns/packet, load %s\n' \
        "$mode" "$rate" "$sent" "$sent_rate" "$lost" "$r_duplicated" "$((r_corrupt + r_beyond))" "$r_wrong_sender" "$r_p99_us" \
        $(((ns1 - ns0) / (r_unique > 0 ? r_unique : 1))) "$load"
    done
    # Held: the median measured run lost, duplicated and corrupted nothing, p99 <= 20 ms.
    local verdict
    verdict=$(awk -F, -v m="$mode" -v r="$rate" '$1 == m && $2 == r && $4 >= 0.95 * r {
        print ($10 != "" && $10 > 20000) ? 1 : $6 + $7 + $8 + $9 }' "$RESULTS" | sort -n |
      awk '{ v[NR] = $1 } END { print NR == 0 ? "unmeasured" : v[int((NR + 1) / 2)] == 0 ? "held" : "failed" }')
    if [ "$verdict" = held ]; then
      held=$rate
    else
      echo "  q7 $mode: $rate pkt/s $verdict"
      break
    fi
  done
  eval "HELD_$mode=$held"
  kill "$Q7_PID" 2>/dev/null || true
  wait "$Q7_PID" 2>/dev/null || true
}

echo "udp_gro: q7 on processor $CPU_Q7, sender $CPU_SEND (in its namespace), receiver $CPU_RECV; $RUNS runs of $SECONDS_PER_RUN s per rate"
run_q7 gro
run_q7 plain

python3 - "$RESULTS" "$HELD_gro" "$HELD_plain" "${PROBE:-}" "$BUILD_DIR/bench/udp_gro" <<'PY'
import csv, os, statistics, sys
path, held_gro, held_plain, probe, out_dir = sys.argv[1:6]
rows = list(csv.DictReader(open(path)))
nan = float("nan")
def per_packet(mode, rate=100000):
    runs = [r for r in rows if r["mode"] == mode and int(r["rate"]) == rate and int(r["sent_rate"]) >= 0.95 * rate]
    packets = sum(int(r["unique"]) for r in runs)
    return sum(int(r["cpu_ns"]) for r in runs) / packets if packets else nan
load = statistics.mean(float(r["load"]) for r in rows) if rows else nan
held_gro, held_plain = int(held_gro), int(held_plain)
gro_ns, plain_ns = per_packet("gro"), per_packet("plain")
figures = [
    ("buffers the kernel coalesced at 100k (gro_probe)", probe or "-", "reported"),
    ("held rate q7 reading coalesced buffers (pkt/s)", held_gro, "reported"),
    ("held rate q7 datagram by datagram (pkt/s)", held_plain, "reported"),
    ("held rate RATIO coalesced/datagram by datagram", held_gro / held_plain if held_plain else nan, "> 1.0"),
    ("CPU per packet at 100k, coalesced (ns)", gro_ns, "reported"),
    ("CPU per packet at 100k, datagram by datagram (ns)", plain_ns, "reported"),
    ("CPU per packet ratio coalesced/datagram by datagram", gro_ns / plain_ns if plain_ns else nan, "< 1.0"),
    ("datagrams corrupt or from another sender", sum(int(r["corrupt"]) + int(r["wrong_sender"]) for r in rows), "0"),
]
checks = {
    "held rate RATIO coalesced/datagram by datagram": lambda v: v > 1.0,
    "CPU per packet ratio coalesced/datagram by datagram": lambda v: v < 1.0,
    "datagrams corrupt or from another sender": lambda v: v == 0,
}
print(f"udp_gro figures (mean load over the runs {load:.1f}):")
for name, value, target in figures:
    text = f"{value:.2f}" if isinstance(value, float) else str(value)
    mark = ""
    if name in checks:
        mark = "  ok" if value == value and checks[name](value) else "  MISSED"
    print(f"  {name:<52} {text:>40}  ({target}){mark}")
os.makedirs(out_dir, exist_ok=True)
with open(os.path.join(out_dir, "udp_gro.csv"), "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["figure", "value", "target"])
    for name, value, target in figures:
        w.writerow([name, f"{value:.4f}" if isinstance(value, float) else value, target])
PY
cp "$RESULTS" "$BUILD_DIR/bench/udp_gro/udp_gro_runs.csv"
