#!/usr/bin/env bash
# The packet road at line rate: one item relays a logger's UDP stream to a multicast group, measured against
# the reference relay on the same road (anchors/relay6.c: recvmmsg with each sender's address and the drop
# counter, sendmmsg to an IPv6 group from an unconnected socket bound to v0's address, no work per packet)
# in the same run, with the same paced sender and counting receiver, each program on a processor of its
# own; the cheaper IPv4 relay (anchors/relay.c) is reported beside them.
#
#   bench/line_rate/run.sh BUILD_DIR
#
# Everything runs inside a network namespace of its own (tests/net_namespace.sh), so both relays get the
# same receive-buffer caps and the traffic never leaves the machine. A rate ladder (10 k, 25 k, 50 k pkt/s,
# then steps of 10 k until a rate fails: a held rate is known to 10 k near the top) runs each rate
# LINE_RATE_RUNS times (3) for LINE_RATE_SECONDS (2 s), alternating the two programs; a rate is held when the median run lost and
# duplicated nothing and its p99 one-way latency was at most 20 ms (a frame at 50 Hz): a relay that falls
# behind and catches up later loses nothing but relays stale data. At 10 k pkt/s it also takes CPU time
# per packet, one-way latency and q7's heap allocations per packet (alloc_count.c, preloaded), and the same
# CPU time of the kernel floor of q7's road (floor.c: q7's system calls and no other work). Then both
# programs take 5 s at twice q7's held rate, followed at once by 10 k pkt/s, whose packets say how long
# each stayed stale after the overload and q7's RSS against its value before; last, q7 climbs the ladder
# again unpinned (every processor), against the relay's pinned figure.
# Settings: LINE_RATE_CPUS="sender,receiver,relay,q7" (default: the last three processors, the relays on
# q7's: each program in turn on the same processor, so that none is judged on a busier one),
# LINE_RATE_MAX (the ladder's top, 400000), LINE_RATE_NICE (-15 when run as root) or LINE_RATE_RT=1 (see
# below), LINE_RATE_PERF=1 records q7 with perf at the first rate q7 fails.
set -euo pipefail
BUILD_DIR=$(cd "${1:?usage: run.sh <build folder>}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)

if [ "${LINE_RATE_INSIDE:-}" != 1 ]; then
  # On a machine busy with other work, a raised priority keeps the measured programs on their processors
  # (all of them alike): nice -15, or with LINE_RATE_RT=1 the real-time class (chrt -f 1), which only a
  # machine without other urgent work should be given. Only root may raise either.
  boost=()
  if [ "$(id -u)" -eq 0 ]; then
    if [ "${LINE_RATE_RT:-0}" = 1 ]; then
      boost=(chrt -f 1)
    elif [ "${LINE_RATE_NICE:--15}" != 0 ]; then
      boost=(nice -n "${LINE_RATE_NICE:--15}")
    fi
  fi
  status=0
  LINE_RATE_INSIDE=1 "${boost[@]}" "$ROOT/tests/net_namespace.sh" bash "$0" "$BUILD_DIR" || status=$?
  [ "$status" -eq 77 ] && echo "line_rate: no network namespace here; not measured"
  exit "$status"
fi

SENDER="$BUILD_DIR/bench/line_rate/q7_line_rate_sender"
RECEIVER="$BUILD_DIR/bench/line_rate/q7_line_rate_receiver"
Q7="$BUILD_DIR/server/app/q7"
for program in "$SENDER" "$RECEIVER" "$Q7"; do
  [ -x "$program" ] || { echo "line_rate: missing $program (build with -DQ7_BUILD_BENCH=ON)"; exit 1; }
done

# LINE_RATE_MODE=soak (bench/soak/run.sh): the soak below instead of the ladder.
MODE=${LINE_RATE_MODE:-ladder}
RUNS=${LINE_RATE_RUNS:-3}
SECONDS_PER_RUN=${LINE_RATE_SECONDS:-2}
MAX_RATE=${LINE_RATE_MAX:-400000}
CORES=$(nproc)
[ "$CORES" -ge 4 ] || { echo "line_rate: needs four processors, has $CORES"; exit 1; }
IFS=, read -r CPU_SEND CPU_RECV CPU_RELAY CPU_Q7 <<<"${LINE_RATE_CPUS:-$((CORES - 3)),$((CORES - 2)),$((CORES - 1)),$((CORES - 1))}"
TICK=$(getconf CLK_TCK)

WORK=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

# The relay's IPv4 group leaves through v0, as q7's IPv6 group does.
ip route add 224.0.0.0/4 dev v0
RELAY_IN=7101
RELAY_GROUP=239.255.41.1
RELAY_PORT=7102
Q7_IN=7201
Q7_HOST=10.9.0.1
CONTROL=7202

cc -O2 -o "$WORK/relay" "$HERE/anchors/relay.c"
cc -O2 -o "$WORK/relay6" "$HERE/anchors/relay6.c"
cc -O2 -o "$WORK/relay6seg" "$HERE/anchors/relay6seg.c"
cc -O2 -o "$WORK/blastseg" "$HERE/anchors/blastseg.c" -lz
cc -O2 -o "$WORK/floor" "$HERE/floor.c"
cc -O2 -o "$WORK/gro_probe" "$HERE/gro_probe.c"
cc -O2 -shared -fPIC -o "$WORK/alloc_count.so" "$HERE/alloc_count.c" -lpthread
ALLOCS_FILE="$WORK/q7.allocs"
taskset -c "$CPU_RELAY" "$WORK/relay" mmsg "$RELAY_IN" "$RELAY_GROUP:$RELAY_PORT" 8388608 64 2>"$WORK/relay.log" &
RELAY_PID=$!
pids+=("$RELAY_PID")
# q7's road: the input on v0's address, an IPv6 group out through v0 (one program at a time is fed, so
# the relays share a processor, by default q7's).
RELAY6_IN=7111
RELAY6_GROUP=ff18::7:1
RELAY6_PORT=7112
taskset -c "$CPU_RELAY" "$WORK/relay6" mmsg "$Q7_HOST:$RELAY6_IN" "[$RELAY6_GROUP]:$RELAY6_PORT" v0 8388608 64 ovfl \
  2>"$WORK/relay6.log" &
RELAY6_PID=$!
pids+=("$RELAY6_PID")
# The same relay sending each run of equal-length datagrams as one segmented send, as q7's Tx does: the
# floor q7's held rate and its CPU per packet at high rates are judged against.
RELAY6SEG_IN=7121
RELAY6SEG_GROUP=ff18::7:2
RELAY6SEG_PORT=7122
taskset -c "$CPU_RELAY" "$WORK/relay6seg" mmsg "$Q7_HOST:$RELAY6SEG_IN" "[$RELAY6SEG_GROUP]:$RELAY6SEG_PORT" v0 8388608 64 ovfl \
  2>"$WORK/relay6seg.log" &
RELAY6SEG_PID=$!
pids+=("$RELAY6SEG_PID")
FLOOR_IN=7301
FLOOR_PORT=7302

mkdir -p "$WORK/home"
# shellcheck source=relay_item.sh
. "$HERE/relay_item.sh"
CAR_ITEM=$(relay_item v0 "$Q7_IN")
if [ "$MODE" = soak ]; then
  # The shipped configuration (its simulator item with its export and transmit) plus the relaying item.
  cp "$ROOT/examples/simulator-channels.xml" "$WORK/"
  python3 -c 'import sys; text = open(sys.argv[1]).read(); print(text.replace("</Items>", sys.argv[2] + "\n  </Items>", 1), end="")' \
    "$ROOT/examples/default.q7cfg" "$CAR_ITEM" >"$WORK/line_rate.q7cfg"
else
  relay_config v0 "$Q7_IN" >"$WORK/line_rate.q7cfg"
fi
# The sender of the ladder: the reference sender whose batches leave segmented (anchors/blastseg.c), so
# that the relay under test, not the sender, sets the top rate. It numbers its packets' sequence from the
# base it is given: each destination's stream goes on where its last run ended, as one logger's would.
# The soak and the silences keep the line-rate sender (its run numbers and silence packet).
STREAM_ID=4c520102030405060708090a0b0c0d0e
declare -A NEXT_SEQ=()
# send_packets ADDRESS PORT RATE SECONDS -> "sent=N elapsed_us=N" on stdout.
send_packets() {
  local key="$1:$2" out
  out=$(taskset -c "$CPU_SEND" "$WORK/blastseg" "$1" "$2" "$3" "$4" "${NEXT_SEQ[$key]:-0}" "$STREAM_ID" 200)
  NEXT_SEQ[$key]=$(sed -n 's/.*next_seq=\([0-9]*\).*/\1/p' <<<"$out")
  sed -n 's/^sent=\([0-9]*\) .*elapsed=\([0-9.]*\).*/sent=\1 elapsed_us=\2/p' <<<"$out" |
    awk '{ split($2, e, "="); printf "%s elapsed_us=%.0f\n", $1, e[2] * 1e6 }'
}
bring_up() {
  if [ "$MODE" = ladder ]; then send_packets "$Q7_HOST" "$Q7_IN" 50 "$1" >/dev/null
  else "$SENDER" "$Q7_HOST" "$Q7_IN" 0 "$1" 0 >/dev/null; fi
}

HOME="$WORK/home" ALLOC_COUNT_FILE="$ALLOCS_FILE" LD_PRELOAD="$WORK/alloc_count.so" taskset -c "$CPU_Q7" "$Q7" -f "$WORK/line_rate.q7cfg" -p "$CONTROL" >"$WORK/q7.log" 2>&1 &
Q7_PID=$!
pids+=("$Q7_PID")
for _ in $(seq 200); do grep -q "Server started" "$WORK/q7.log" && break; sleep 0.05; done
grep -q "Server started" "$WORK/q7.log" || { echo "line_rate: q7 did not start"; cat "$WORK/q7.log"; exit 1; }

# Stream information until the output's information route names its group.
INFO_URL=$(relay_info_url "$CONTROL")
Q7_GROUP=""
Q7_PORT=""
for _ in $(seq 10); do
  bring_up 0.5
  read -r Q7_GROUP Q7_PORT < <(relay_group "$INFO_URL")
  [ "$Q7_GROUP" != "-" ] && break
done
if [ "$Q7_GROUP" = "-" ]; then
  # Without the route, the group is read off the first IPv6 multicast datagram q7 puts on v0 (its peer
  # v1 sees it), while stream information keeps coming.
  echo "line_rate: $INFO_URL does not answer \"ok\"; taking q7's group from v1"
  bring_up 3 &
  info_pid=$!
  read -r Q7_GROUP Q7_PORT < <(timeout 5 python3 -c '
import ipaddress, socket, struct
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x86DD))
s.bind(("v1", 0x86DD))
while True:
    frame = s.recv(2048)
    ip = frame[14:]
    if len(ip) >= 48 and ip[6] == 17 and ip[24] == 0xFF:
        print(ipaddress.IPv6Address(ip[24:40]), struct.unpack("!H", ip[42:44])[0])
        break' || echo "- -")
  wait "$info_pid" || true
fi
if [ "$Q7_GROUP" = "-" ]; then
  echo "line_rate: q7 transmits nothing: it is measured at its input only"
  Q7_GROUP=""
else
  echo "line_rate: q7 transmits to [$Q7_GROUP]:$Q7_PORT"
fi

# Figures of a program's input socket, found by its local port: the buffer granted (ss) and the drops
# (/proc/net/udp and udp6, last column).
granted_rcvbuf() {
  ss -uamn "sport = :$1" | sed -n 's/.*skmem:(r[0-9]*,rb\([0-9]*\),.*/\1/p' | head -1
}
socket_drops() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v port="$hex" 'NR > 1 && $2 ~ (":" port "$") { d += $NF } END { print d + 0 }' /proc/net/udp /proc/net/udp6
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
allocations() {
  if [ "$1" = q7 ] && [ -s "$ALLOCS_FILE" ]; then od -An -t u8 -N8 "$ALLOCS_FILE" | tr -d ' '; else echo 0; fi
}
# The same, in ns and exact: the run time of each of its threads (the ticks above are sampled, and miss
# much of a program that runs in short bursts between them).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { printf "%.0f\n", ns }'; }
# q7's own count of kernel drops at its input: the last "(N in all)" of its log.
q7_logged_drops() {
  sed -n 's/.*kernel dropped [0-9]* datagrams for want of buffer (\([0-9]*\) in all).*/\1/p' "$WORK/q7.log" | tail -1 |
    awk '{ print $1 + 0 } END { if (NR == 0) print 0 }'
}

RESULTS="$WORK/runs.csv"
echo "program,rate,run,sent_rate,sent,datagrams,unique,lost,duplicated,reordered,receiver_drops,input_drops,cpu_ticks,cpu_ns,p50_us,p99_us,max_us,allocations,stale_ms,phase,load,buffers,segmented,corrupt,wrong_sender,window_us" >"$RESULTS"
PHASE=pinned
RUN_ID=0

# measure PROGRAM RATE [BURST_RATE] -> one line of $RESULTS. With BURST_RATE, 5 s at that rate (packets
# of a run of their own, not counted) come first, and the measured run of 3 s follows at once.
measure() {
  local program=$1 rate=$2 burst=${3:-} pid port to group rport seconds=$SECONDS_PER_RUN burst_seconds=0
  [ -n "$burst" ] && seconds=3 burst_seconds=5
  RUN_ID=$((RUN_ID + 1))
  if [ "$program" = relay ]; then
    pid=$RELAY_PID port=$RELAY_IN to=127.0.0.1 group=$RELAY_GROUP rport=$RELAY_PORT
  elif [ "$program" = relay6 ]; then
    pid=$RELAY6_PID port=$RELAY6_IN to=$Q7_HOST group=$RELAY6_GROUP rport=$RELAY6_PORT
  elif [ "$program" = relay6seg ]; then
    pid=$RELAY6SEG_PID port=$RELAY6SEG_IN to=$Q7_HOST group=$RELAY6SEG_GROUP rport=$RELAY6SEG_PORT
  elif [ "$program" = floor ]; then
    pid=$FLOOR_PID port=$FLOOR_IN to=$Q7_HOST group=$Q7_GROUP rport=$FLOOR_PORT
  else
    pid=$Q7_PID port=$Q7_IN to=$Q7_HOST group=$Q7_GROUP rport=$Q7_PORT
  fi
  local expected=$((rate * seconds))
  local receiver_pid="" layout=()
  # blastseg sends what falls due by the end of its time: the counters are bounded, not fixed, and the
  # loss is counted against what it sent.
  [ "$MODE" = ladder ] && layout=(seg) expected=$((rate * seconds + 64))
  if [ -n "$group" ]; then
    taskset -c "$CPU_RECV" "$RECEIVER" "$group" "$rport" v0 "$RUN_ID" "$expected" 500 $((seconds + burst_seconds + 10)) \
      "${layout[@]}" >"$WORK/receiver.out" &
    receiver_pid=$!
    for _ in $(seq 100); do grep -q '^ready' "$WORK/receiver.out" && break; sleep 0.02; done
  fi
  local drops0 cpu0 drops1 cpu1 ns0 ns1 allocs0 allocs1
  drops0=$(socket_drops "$port")
  cpu0=$(cpu_ticks "$pid")
  ns0=$(cpu_ns "$pid")
  allocs0=$(allocations "$program")
  local window0=$EPOCHREALTIME
  if [ -n "$burst" ]; then
    RSS_BEFORE=$(rss_kib "$Q7_PID")
    if [ "$MODE" = ladder ]; then
      send_packets "$to" "$port" "$burst" "$burst_seconds" >/dev/null
      # The run starts here: the burst's packets, sent before, are not the run's.
      [ -n "$receiver_pid" ] && kill -USR1 "$receiver_pid"
    else
      taskset -c "$CPU_SEND" "$SENDER" "$to" "$port" "$burst" "$burst_seconds" 0 >/dev/null
    fi
  fi
  if [ "$MODE" = ladder ]; then
    send_packets "$to" "$port" "$rate" "$seconds" >"$WORK/sender.out"
  else
    taskset -c "$CPU_SEND" "$SENDER" "$to" "$port" "$rate" "$seconds" "$RUN_ID" >"$WORK/sender.out"
  fi
  cpu1=$(cpu_ticks "$pid")
  ns1=$(cpu_ns "$pid")
  allocs1=$(allocations "$program")
  local window_us
  window_us=$(awk -v a="$window0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", (b - a) * 1e6 }')
  local sent elapsed_us
  sent=$(sed -n 's/^sent=\([0-9]*\).*/\1/p' "$WORK/sender.out")
  elapsed_us=$(sed -n 's/.*elapsed_us=\([0-9]*\).*/\1/p' "$WORK/sender.out")
  local datagrams unique lost duplicated reordered rdrops p50 p99 max stale="" buffers="" segmented="" corrupt="" wrong=""
  if [ -n "$receiver_pid" ]; then
    wait "$receiver_pid" || true
    local r_datagrams="" r_unique=0 r_lost=$expected r_duplicated=0 r_reordered="" r_drops="" r_p50_us="" r_p99_us="" r_max_us=""
    local r_stale_ms="" r_rcvbuf="" r_foreign="" r_beyond="" r_buffers="" r_segmented="" r_corrupt="" r_senders="" r_wrong_sender="" r_sender=""
    eval "$(tail -1 "$WORK/receiver.out" | tr ' ' '\n' | grep '=' | sed 's/^/r_/')"
    datagrams=$r_datagrams unique=$r_unique lost=$r_lost duplicated=$r_duplicated reordered=$r_reordered
    rdrops=$r_drops p50=$r_p50_us p99=$r_p99_us max=$r_max_us stale=$r_stale_ms buffers=$r_buffers segmented=$r_segmented
    corrupt=$r_corrupt wrong=$r_wrong_sender
    # Counted against what was sent; a counter beyond it is no packet of this run's.
    [ "$MODE" = ladder ] && lost=$((sent > unique ? sent - unique : 0)) && corrupt=$((${corrupt:-0} + ${r_beyond:-0}))
  fi
  sleep 0.3  # what is still queued reaches the socket counters
  [ -n "$burst" ] && RSS_AFTER=$(rss_kib "$Q7_PID")
  drops1=$(socket_drops "$port")
  local input_drops=$((drops1 - drops0))
  if [ -z "$receiver_pid" ]; then  # input only: the loss is what the input socket dropped
    datagrams="" unique=$((sent - input_drops)) lost=$input_drops duplicated=0 reordered="" rdrops="" p50="" p99="" max=""
  fi
  local sent_rate=$((sent * 1000000 / (elapsed_us > 0 ? elapsed_us : 1)))
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  echo "$program,$rate,$RUN_ID,$sent_rate,$sent,$datagrams,$unique,$lost,$duplicated,$reordered,$rdrops,$input_drops,$((cpu1 - cpu0)),$((ns1 - ns0)),$p50,$p99,$max,$((allocs1 - allocs0)),$stale,$PHASE,$load,$buffers,$segmented,$corrupt,$wrong,$window_us" >>"$RESULTS"
  local short=""
  [ "$sent_rate" -lt $((rate * 95 / 100)) ] && short=" (the sender fell short: not measured)"
  printf '  %-9s %6d pkt/s run %3d: sent %d at %d pkt/s, lost %d, duplicated %d, reordered %s, corrupt %s, wrong sender %s, input drops %d, receiver drops %s, p99 %s us, load %s%s\n' \
    "$program" "$rate" "$RUN_ID" "$sent" "$sent_rate" "$lost" "$duplicated" "${reordered:--}" "${corrupt:--}" "${wrong:--}" \
    "$input_drops" "${rdrops:--}" "${p99:--}" "$load" "$short"
}

# measured PROGRAM RATE: the runs of the rate (in this phase) whose sender kept its pace (within 5 %); a
# run whose sender fell short did not offer the rate, so it is neither held nor lost.
measured() {
  awk -F, -v p="$1" -v r="$2" -v phase="$PHASE" '$1 == p && $2 == r && $20 == phase && $4 >= 0.95 * r' "$RESULTS" | wc -l
}
# held PROGRAM RATE: the median of the measured runs of the rate lost, duplicated and corrupted nothing,
# every datagram came from the program's own address, and its p99 latency was at most 20 ms; status 2
# when no run was measured. Input-only runs have no latency: there only loss counts.
held() {
  awk -F, -v p="$1" -v r="$2" -v phase="$PHASE" '$1 == p && $2 == r && $20 == phase && $4 >= 0.95 * r {
      print ($16 != "" && $16 > 20000) ? 1 : $8 + $9 + $24 + $25 }' "$RESULTS" | sort -n |
    awk '{ v[NR] = $1 } END { exit NR == 0 ? 2 : v[int((NR + 1) / 2)] == 0 ? 0 : 1 }'
}

# perf needs a perf_event_paranoid of 1 or less in a user namespace (the namespace's root is no root to the
# kernel's perf checks); otherwise record from outside: perf record -g -p <q7's pid, printed here>.
perf_record() {
  [ "${LINE_RATE_PERF:-0}" = 1 ] || return 0
  local report="$BUILD_DIR/bench/line_rate/perf_q7_$1.txt"
  if ! command -v perf >/dev/null || ! perf record -o /dev/null -p "$Q7_PID" -- true >/dev/null 2>&1; then
    echo "  perf: refused here; record q7 (pid $Q7_PID) from outside the namespace"
    return 0
  fi
  echo "  perf: recording q7 at $1 pkt/s"
  perf record -g -o "$WORK/perf.data" -p "$Q7_PID" -- sleep "$SECONDS_PER_RUN" >/dev/null 2>&1 &
  local perf_pid=$!
  send_packets "$Q7_HOST" "$Q7_IN" "$1" "$SECONDS_PER_RUN" >/dev/null
  wait "$perf_pid" || true
  perf report -i "$WORK/perf.data" --no-children --stdio --percent-limit 1.5 2>/dev/null | grep -v '^$' |
    head -80 >"$report" || true
  echo "  perf: report in $report"
}

# Taken while both are surely listening: an idle input may close and reopen its socket later.
# q7's allocations while no packet comes (its UI's own work, whatever the traffic), as a rate: what the
# runs allocate beyond it is what their packets cost.
IDLE_ALLOCS0=$(allocations q7)
IDLE_T0=$EPOCHREALTIME
sleep "${LINE_RATE_IDLE_SECONDS:-4}"
IDLE_ALLOCS=$(($(allocations q7) - IDLE_ALLOCS0))
IDLE_US=$(awk -v a="$IDLE_T0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", (b - a) * 1e6 }')
echo "line_rate: q7 allocated $IDLE_ALLOCS times in $((IDLE_US / 1000)) ms without packets"
RELAY_RCVBUF=$(granted_rcvbuf "$RELAY_IN")
RELAY6_RCVBUF=$(granted_rcvbuf "$RELAY6_IN")
Q7_RCVBUF=$(granted_rcvbuf "$Q7_IN")
echo "line_rate: CPUs sender $CPU_SEND, receiver $CPU_RECV, relay $CPU_RELAY, q7 $CPU_Q7 (pid $Q7_PID); $RUNS runs of ${SECONDS_PER_RUN} s per rate"
# The silences (LINE_RATE_MODE=gaps, bench/silence/run.sh): the stream stops for each gap of LINE_RATE_GAPS
# ("2 4 6 7 8 10" s) and comes back with GAP_PACKETS (15000) at GAP_RATE (10000 pkt/s), all of which must
# reach the receiver, however the input reacted to the silence meanwhile (a silence of three watchdog
# periods takes it down, and it is started again). Each gap prints the packets received of those sent, the
# input's kernel drops and the sockets q7 opened on its input port (target: 0) during the gap and after it.
if [ "$MODE" = gaps ]; then
  [ -n "$Q7_GROUP" ] || { echo "gaps: q7 transmits nothing, so nothing can be counted"; exit 1; }
  GAP_RATE=${GAP_RATE:-10000}
  GAP_PACKETS=${GAP_PACKETS:-15000}
  gap_seconds=$(awk -v n="$GAP_PACKETS" -v r="$GAP_RATE" 'BEGIN { printf "%.3f", n / r }')
  input_openings() { grep -c "UDP socket $Q7_HOST:$Q7_IN: receive buffer" "$WORK/q7.log" || true; }
  failed=0
  echo "gap_s,sent,received,lost,duplicated,input_drops,openings,load" >"$WORK/gaps.csv"
  for gap in ${LINE_RATE_GAPS:-2 4 6 7 8 10}; do
    taskset -c "$CPU_SEND" "$SENDER" "$Q7_HOST" "$Q7_IN" "$GAP_RATE" 1 0 >/dev/null  # the input runs
    openings0=$(input_openings)
    drops0=$(socket_drops "$Q7_IN")
    sleep "$gap"
    RUN_ID=$((RUN_ID + 1))
    taskset -c "$CPU_RECV" "$RECEIVER" "$Q7_GROUP" "$Q7_PORT" v0 "$RUN_ID" "$GAP_PACKETS" 1000 30 >"$WORK/receiver.out" &
    receiver_pid=$!
    for _ in $(seq 100); do grep -q '^ready' "$WORK/receiver.out" && break; sleep 0.02; done
    taskset -c "$CPU_SEND" "$SENDER" "$Q7_HOST" "$Q7_IN" "$GAP_RATE" "$gap_seconds" "$RUN_ID" >"$WORK/sender.out"
    wait "$receiver_pid" || true
    sent=$(sed -n 's/^sent=\([0-9]*\).*/\1/p' "$WORK/sender.out")
    r_unique=0 r_duplicated=0
    eval "$(tail -1 "$WORK/receiver.out" | tr ' ' '\n' | grep -E '^(unique|duplicated)=' | sed 's/^/r_/')"
    openings=$(($(input_openings) - openings0))
    drops=$(($(socket_drops "$Q7_IN") - drops0))
    load=$(cut -d' ' -f1 /proc/loadavg)
    echo "$gap,$sent,$r_unique,$((sent - r_unique)),$r_duplicated,$drops,$openings,$load" >>"$WORK/gaps.csv"
    verdict=met
    [ "$r_unique" -eq "$sent" ] && [ "$r_duplicated" -eq 0 ] && [ "$openings" -eq 0 ] || { verdict=MISSED; failed=1; }
    printf 'gaps: after %2d s of silence %d of %d packets received (lost %d, duplicated %d), input drops %d, sockets opened %d, load %s: %s\n' \
      "$gap" "$r_unique" "$sent" "$((sent - r_unique))" "$r_duplicated" "$drops" "$openings" "$load" "$verdict"
  done
  mkdir -p "$BUILD_DIR/bench/silence"
  cp "$WORK/gaps.csv" "$BUILD_DIR/bench/silence/gaps.csv"
  grep -E "silen|restart" "$WORK/q7.log" | tail -5 || true
  exit "$failed"
fi
# The kernel floor of q7's road (floor.c), on q7's processor (q7 idles meanwhile), to q7's group on a
# port of its own; only once q7's group is known.
FLOOR_PID=""
if [ -n "$Q7_GROUP" ]; then
  taskset -c "$CPU_Q7" "$WORK/floor" "$Q7_HOST" "$FLOOR_IN" v0 fd00::1 "$Q7_GROUP" "$FLOOR_PORT" 8388608 \
    2>"$WORK/floor.log" &
  FLOOR_PID=$!
  pids+=("$FLOOR_PID")
fi
# The soak (LINE_RATE_MODE=soak): q7's memory over a long run at 10 k pkt/s, then after an overload.
# RSS is sampled every SOAK_SAMPLE_SECONDS (10) into BUILD_DIR/bench/soak/soak_rss.csv; the run lasts
# SOAK_SECONDS (600); then 5 s at SOAK_OVERLOAD_RATE (200 k pkt/s, beyond what q7 holds) to the relay and
# to q7, each followed at once by 3 s at 10 k pkt/s whose packets tell how long it stayed stale, RSS
# sampled every 0.5 s meanwhile. The figures: RSS after the first minute (half the run when shorter) and
# at the end, their ratio (target within 5 %); RSS 0.3 s after the 3 s following the overload against
# the end of the soak (target <= 2x) and its peak; the stale time (target <= 1000 ms); the input's kernel
# drops as q7's status and log give them against /proc/net/udp's.
if [ "$MODE" = soak ]; then
  SOAK_SECONDS=${SOAK_SECONDS:-600}
  SAMPLE=${SOAK_SAMPLE_SECONDS:-10}
  OVERLOAD=${SOAK_OVERLOAD_RATE:-200000}
  mkdir -p "$BUILD_DIR/bench/soak"
  RSS_CSV="$BUILD_DIR/bench/soak/soak_rss.csv"
  echo "phase,seconds,rss_kib,load" >"$RSS_CSV"
  T0=$EPOCHREALTIME
  # sample_rss PHASE INTERVAL: appends a row every INTERVAL seconds until killed or q7 ends.
  sample_rss() {
    while awk -v phase="$1" -v t0="$T0" -v now="$EPOCHREALTIME" -v load="$(cut -d' ' -f1 /proc/loadavg)" \
        '/^VmRSS:/ { printf "%s,%.1f,%d,%s\n", phase, now - t0, $2, load }' "/proc/$Q7_PID/status" >>"$RSS_CSV" 2>/dev/null; do
      sleep "$2"
    done
  }
  status_drops() {
    curl -sS --max-time 5 "http://127.0.0.1:$CONTROL/ui/Items" | python3 -c '
import json, sys
d = json.load(sys.stdin)
print(next((v["Input"].get("kernel_dropped", "-") for v in d["Items"].values() if v["name"] == "Car"), "-"))'
  }
  echo "soak: $SOAK_SECONDS s at 10000 pkt/s, RSS every $SAMPLE s into $RSS_CSV"
  sample_rss soak "$SAMPLE" &
  sampler=$!
  PHASE=soak
  SECONDS_PER_RUN=$SOAK_SECONDS measure q7 10000
  sample_rss soak 3600 &  # the end of the soak, at once
  end_sampler=$!
  sleep 0.2
  kill "$sampler" "$end_sampler" 2>/dev/null || true
  wait "$sampler" "$end_sampler" 2>/dev/null || true
  PHASE=overload
  echo "soak: 5 s at $OVERLOAD pkt/s, then 10000 pkt/s"
  RSS_BEFORE=0
  RSS_AFTER=0
  measure relay 10000 "$OVERLOAD"
  sample_rss overload 0.5 &
  sampler=$!
  measure q7 10000 "$OVERLOAD"
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  # The status's count is refreshed at the input's watchdog tick (3 s): wait for it to settle.
  STATUS_DROPS=-
  for _ in $(seq 20); do
    STATUS_DROPS=$(status_drops || echo -)
    [ "$STATUS_DROPS" = "$(socket_drops "$Q7_IN")" ] && break
    sleep 0.5
  done
  SOCKET_DROPS=$(socket_drops "$Q7_IN")
  Q7_LOGGED=$(q7_logged_drops)
  python3 - "$RESULTS" "$RSS_CSV" "$RSS_BEFORE" "$RSS_AFTER" "$OVERLOAD" "$STATUS_DROPS" "$SOCKET_DROPS" "$Q7_LOGGED" \
    "$BUILD_DIR/bench/soak/soak.csv" <<'PY'
import csv, sys
results, rss_csv, rss_before, rss_after, overload, status_drops, socket_drops, logged, out = sys.argv[1:10]
runs = list(csv.DictReader(open(results)))
samples = list(csv.DictReader(open(rss_csv)))
soak = [s for s in samples if s["phase"] == "soak"]
nan = float("nan")
run = next(r for r in runs if r["phase"] == "soak")
seconds = float(soak[-1]["seconds"]) if soak else nan
first_at = min(60.0, seconds / 2)
first = min(soak, key=lambda s: abs(float(s["seconds"]) - first_at)) if soak else None
end = soak[-1] if soak else None
over = [s for s in samples if s["phase"] == "overload"]
peak = max((int(s["rss_kib"]) for s in over), default=0)
def stale(program):
    r = [x for x in runs if x["program"] == program and x["phase"] == "overload"]
    return float(r[0]["stale_ms"]) if r and r[0]["stale_ms"] else nan
def ratio(a, b):
    return a / b if b else nan
def load(rows):
    v = [float(x["load"]) for x in rows if x["load"]]
    return sum(v) / len(v) if v else nan
rss_first = int(first["rss_kib"]) if first else 0
rss_end = int(end["rss_kib"]) if end else 0
packets = int(run["unique"] or 0)
soak_load = load(soak)
over_load = load(over)
figures = [
    (f"RSS after {float(first['seconds']) if first else nan:.0f} s (KiB)", rss_first, "reported", soak_load),
    (f"RSS at the end, {seconds:.0f} s (KiB)", rss_end, "reported", soak_load),
    ("RSS ratio end/first minute", ratio(rss_end, rss_first), "0.95-1.05", soak_load),
    ("soak lost (packets)", int(run["lost"] or 0), "0", soak_load),
    ("soak p99 latency (us)", float(run["p99_us"]) if run["p99_us"] else nan, "reported", soak_load),
    # The whole process: the simulator item's export posts one data event per packet it exports.
    ("soak allocations per relayed packet, whole q7", ratio(int(run["allocations"] or 0), packets), "reported",
     soak_load),
    (f"stale after {overload} pkt/s for 5 s, relay (ms)", stale("relay"), "reference", over_load),
    (f"stale after {overload} pkt/s for 5 s, q7 (ms)", stale("q7"), "<= 1000", over_load),
    ("RSS peak in and after the overload (KiB)", peak, "reported", over_load),
    ("RSS 3.3 s after the overload (KiB)", int(rss_after), "reported", over_load),
    ("RSS ratio after overload/end of soak", ratio(int(rss_after), rss_end), "<= 2.0", over_load),
    ("input kernel drops, q7 status (datagrams)", status_drops, "= /proc", nan),
    ("input kernel drops, q7 log (datagrams)", int(logged), "= /proc", nan),
    ("input kernel drops, /proc/net/udp (datagrams)", int(socket_drops), "reported", nan),
]
checks = {
    "RSS ratio end/first minute": lambda v: 0.95 <= v <= 1.05,
    "RSS ratio after overload/end of soak": lambda v: v <= 2.0,
    f"stale after {overload} pkt/s for 5 s, q7 (ms)": lambda v: v <= 1000,
    "input kernel drops, q7 status (datagrams)": lambda v: v == socket_drops,
    "input kernel drops, q7 log (datagrams)": lambda v: v == int(socket_drops),
}
print("soak figures (load: the machine's 1-minute load average over the samples of the figure):")
for name, value, target, figure_load in figures:
    text = f"{value:.4f}" if isinstance(value, float) else str(value)
    mark = ""
    if name in checks:
        ok = isinstance(value, str) or value == value
        mark = "  ok" if ok and checks[name](value) else "  MISSED"
    load_text = f"load {figure_load:5.1f}" if figure_load == figure_load else ""
    print(f"  {name:<48} {text:>12}  ({target}) {load_text}{mark}")
with open(out, "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["figure", "value", "target", "load"])
    for name, value, target, figure_load in figures:
        w.writerow([name, f"{value:.4f}" if isinstance(value, float) else value, target, f"{figure_load:.1f}"])
print(f"soak: RSS samples in {rss_csv}, figures in {out}")
PY
  exit 0
fi

# climb PROGRAM...: the ladder until every program has failed a rate; HELD_<program> is the last one held.
# A program whose runs of a rate were not measured (the sender fell short) gets up to RUNS more; when none
# was measured its climb ends there, NOT_MEASURED_<program> naming the rate: its held rate is then a lower
# bound set by the sender, not the program's.
climb() {
  local climbing="$*" rate=10000 step=0 still program extra short status
  local ladder=(10000 25000 50000)
  for program in $climbing; do eval "HELD_$program=0 NOT_MEASURED_$program=''"; done
  while [ -n "$climbing" ] && [ "$rate" -le "$MAX_RATE" ]; do
    for _ in $(seq "$RUNS"); do
      for program in $climbing; do measure "$program" "$rate"; done
      # The kernel floor at 10 k pkt/s, in turn with the others.
      if [ "$rate" -eq 10000 ] && [ "$PHASE" = pinned ] && [ -n "$FLOOR_PID" ]; then measure floor 10000; fi
    done
    for extra in $(seq "$RUNS"); do
      short=""
      for program in $climbing; do [ "$(measured "$program" "$rate")" -lt "$RUNS" ] && short="$short $program"; done
      [ -z "$short" ] && break
      for program in $short; do measure "$program" "$rate"; done
    done
    still=""
    for program in $climbing; do
      status=0
      held "$program" "$rate" || status=$?
      if [ "$status" -eq 0 ]; then
        eval "HELD_$program=$rate"
        still="$still $program"
      elif [ "$status" -eq 2 ]; then
        eval "NOT_MEASURED_$program=$rate"
        echo "  $program: $rate pkt/s not measured ($PHASE): the sender fell short of its pace in every run"
      else
        echo "  $program does not hold $rate pkt/s ($PHASE)"
        [ "$program" = q7 ] && perf_record "$rate"
      fi
    done
    climbing=${still# }
    step=$((step + 1))
    if [ "$step" -lt "${#ladder[@]}" ]; then rate=${ladder[$step]}; else rate=$((rate + 10000)); fi
  done
}

climb relay relay6 relay6seg q7
HELD_q7_pinned=$HELD_q7
NOT_MEASURED_q7_pinned=$NOT_MEASURED_q7
# The receive offload on q7's input road: a socket bound as q7's input, taking coalesced buffers whole
# (UDP_GRO, gro_probe.c), on q7's processor, fed at q7's held rate: how many of the sender's datagrams the
# kernel coalesced. q7's input takes them so too and splits them itself (bench/udp_gro: what it gains).
GRO_IN=7401
GRO_RATE=$((HELD_q7 > 0 ? HELD_q7 : 10000))
taskset -c "$CPU_Q7" "$WORK/gro_probe" "$Q7_HOST" "$GRO_IN" 8388608 2>"$WORK/gro_probe.log" &
GRO_PID=$!
for _ in $(seq 100); do [ -n "$(ss -uan "sport = :$GRO_IN" | tail -n +2)" ] && break; sleep 0.02; done
send_packets "$Q7_HOST" "$GRO_IN" "$GRO_RATE" "$SECONDS_PER_RUN" >/dev/null
sleep 0.3
kill "$GRO_PID" 2>/dev/null || true
wait "$GRO_PID" 2>/dev/null || true
GRO_LOAD=$(cut -d' ' -f1 /proc/loadavg)
read -r GRO_BUFFERS GRO_COALESCED GRO_DATAGRAMS < <(sed -n 's/.*buffers=\([0-9]*\) coalesced=\([0-9]*\) datagrams=\([0-9]*\).*/\1 \2 \3/p' \
  "$WORK/gro_probe.log" | tail -1)
echo "line_rate: UDP_GRO on q7's input road at $GRO_RATE pkt/s: ${GRO_COALESCED:-?} of ${GRO_BUFFERS:-?} buffers coalesced (${GRO_DATAGRAMS:-?} datagrams), load $GRO_LOAD"
if [ -n "$FLOOR_PID" ]; then
  kill "$FLOOR_PID" 2>/dev/null || true
  wait "$FLOOR_PID" 2>/dev/null || true
fi
# Overload: twice what q7 held (at least 20 k pkt/s), to both programs alike, then 10 k pkt/s at once.
BURST=$((HELD_q7 > 10000 ? 2 * HELD_q7 : 20000))
PHASE=overload
echo "line_rate: 5 s at $BURST pkt/s, then 10000 pkt/s"
RSS_BEFORE=0
RSS_AFTER=0
measure relay6 10000 "$BURST"
measure q7 10000 "$BURST"
# Unpinned: q7's threads may run on every processor but the sender's and the receiver's (sharing theirs
# would judge q7 by what it takes from them); the relay's pinned figure stays the reference.
PHASE=unpinned
UNPINNED_CPUS=$(seq 0 $((CORES - 1)) | grep -vx -e "$CPU_SEND" -e "$CPU_RECV" | paste -sd,)
taskset -a -p -c "$UNPINNED_CPUS" "$Q7_PID" >/dev/null
echo "line_rate: q7 unpinned, on processors $UNPINNED_CPUS"
climb q7
HELD_q7_unpinned=$HELD_q7
NOT_MEASURED_q7_unpinned=$NOT_MEASURED_q7
HELD_q7=$HELD_q7_pinned

Q7_LOGGED=$(q7_logged_drops)
kill "$RELAY_PID" "$RELAY6_PID" "$RELAY6SEG_PID" "$Q7_PID" 2>/dev/null || true
wait "$RELAY_PID" 2>/dev/null || true
wait "$RELAY6_PID" 2>/dev/null || true
wait "$RELAY6SEG_PID" 2>/dev/null || true
wait "$Q7_PID" 2>/dev/null || true
pids=()

python3 - "$RESULTS" "$HELD_relay" "$HELD_q7" "$TICK" "${RELAY_RCVBUF:-0}" "${Q7_RCVBUF:-0}" "$Q7_LOGGED" \
  "$BUILD_DIR/bench/line_rate/line_rate.csv" "${Q7_GROUP:+output}" "$HELD_q7_unpinned" "$RSS_BEFORE" "$RSS_AFTER" \
  "$BURST" "$HELD_relay6" "${RELAY6_RCVBUF:-0}" "${GRO_BUFFERS:-0}" "${GRO_COALESCED:-0}" "${GRO_DATAGRAMS:-0}" \
  "$GRO_LOAD" "$HELD_relay6seg" "$NOT_MEASURED_relay6seg" "$NOT_MEASURED_q7_pinned" "$NOT_MEASURED_q7_unpinned" "$IDLE_ALLOCS" "$IDLE_US" <<'PY'
import csv, statistics, sys
(path, held_relay, held_q7, tick, rb_relay, rb_q7, q7_logged, out, q7_output, held_unpinned, rss_before, rss_after,
 burst, held_relay6, rb_relay6, gro_buffers, gro_coalesced, gro_datagrams, gro_load, held_relay6seg,
 unmeasured_relay6seg, unmeasured_q7, unmeasured_unpinned, idle_allocs, idle_us) = sys.argv[1:26]
rows = list(csv.DictReader(open(path)))
tick = int(tick)
nan = float("nan")

def at(program, rate, phase="pinned"):
    return [r for r in rows if r["program"] == program and int(r["rate"]) == rate and r["phase"] == phase]

def load(runs):
    values = [float(r["load"]) for r in runs if r["load"]]
    return statistics.mean(values) if values else nan

def cpu_ns(program, exact=False, phase="pinned", rate=10000):
    # Only runs whose sender kept its pace: a short run offered another rate.
    runs = [r for r in at(program, rate, phase) if int(r["sent_rate"]) >= 0.95 * rate]
    packets = sum(int(r["unique"] or 0) for r in runs)
    ns = sum(int(r["cpu_ns"]) if exact else int(r["cpu_ticks"]) * 1e9 / tick for r in runs)
    return ns / packets if packets else nan

def p99(program):
    values = [float(r["p99_us"]) for r in at(program, 10000) if r["p99_us"]]
    return statistics.median(values) if values else nan

def ratio(a, b):
    return a / b if b and b == b and a == a else nan

def allocations_per_packet(beyond_idle=True):
    # The first run of each phase warms up. Beyond idle: less what q7 allocates in as long without
    # packets (its UI's work), so that what is left is what the packets cost.
    runs = at("q7", 10000)[1:] + at("q7", 10000, "unpinned")[1:]
    packets = sum(int(r["unique"] or 0) for r in runs)
    allocations = sum(int(r["allocations"] or 0) for r in runs)
    if beyond_idle:
        window = sum(int(r["window_us"] or 0) for r in runs)
        allocations -= int(idle_allocs or 0) * window / max(1, int(idle_us or 1))
    return allocations / packets if packets else nan

def quiet_runs():
    runs = [r for r in rows if r["program"] == "q7" and r["phase"] != "overload"]
    quiet = [r for r in runs if int(r["allocations"] or 0) == 0]
    return f"{len(quiet)} of {len(runs)}, {sum(int(r['unique'] or 0) for r in quiet)} packets"

def per_buffer(program, rate, phase="pinned"):
    runs = [r for r in at(program, rate, phase) if r.get("buffers")]
    buffers = sum(int(r["buffers"] or 0) for r in runs)
    return sum(int(r["datagrams"] or 0) for r in runs) / buffers if buffers else nan

def stale(program):
    runs = at(program, 10000, "overload")
    return float(runs[0]["stale_ms"]) if runs and runs[0]["stale_ms"] else nan

held_relay, held_q7, held_unpinned = int(held_relay), int(held_q7), int(held_unpinned)
held_relay6 = int(held_relay6 or 0)
held_relay6seg = int(held_relay6seg or 0)
at100k_q7, at100k_seg = cpu_ns("q7", True, rate=100000), cpu_ns("relay6seg", True, rate=100000)
at100k_load = load(at("q7", 100000) + at("relay6seg", 100000))
def bound(held, unmeasured):
    # A climb that ended on a rate the sender could not offer: the held rate is the sender's bound.
    return f" (the sender fell short at {unmeasured}: a lower bound)" if unmeasured else ""
def corrupt(program):
    return sum(int(r["corrupt"] or 0) + int(r["wrong_sender"] or 0) for r in rows if r["program"] == program)
cpu_relay, cpu_q7 = cpu_ns("relay"), cpu_ns("q7")
exact_relay, exact_q7, exact_floor = cpu_ns("relay", True), cpu_ns("q7", True), cpu_ns("floor", True)
exact_relay6 = cpu_ns("relay6", True)
p99_relay6 = p99("relay6")
exact_unpinned = cpu_ns("q7", True, "unpinned")
p99_relay, p99_q7, p99_floor = p99("relay"), p99("q7"), p99("floor")
q7_input_drops = sum(int(r["input_drops"]) for r in rows if r["program"] == "q7")
q7_receiver_drops = sum(int(r["receiver_drops"] or 0) for r in rows if r["program"] == "q7")
q7_lost = sum(int(r["lost"]) for r in rows if r["program"] == "q7" and r["phase"] != "overload")
rss_before, rss_after = int(rss_before or 0), int(rss_after or 0)
pinned_load = load([r for r in rows if r["phase"] == "pinned"])
at10k_load = load(at("relay", 10000) + at("relay6", 10000) + at("q7", 10000))
floor_load = load(at("floor", 10000))
overload_load = load([r for r in rows if r["phase"] == "overload"])
unpinned_load = load([r for r in rows if r["phase"] == "unpinned"])
figures = [
    ("held rate relay6seg, q7's road segmented (pkt/s)" + bound(held_relay6seg, unmeasured_relay6seg), held_relay6seg,
     "reference", pinned_load),
    ("held rate relay6, q7's road (pkt/s)", held_relay6, "reference", pinned_load),
    ("held rate relay, IPv4 road (pkt/s)", held_relay, "reported", pinned_load),
    ("held rate q7 (pkt/s)" + ("" if q7_output else ", input only"), held_q7, "reported", pinned_load),
    ("held rate RATIO q7/relay6seg" + bound(held_q7, unmeasured_q7), ratio(held_q7, held_relay6seg), ">= 1.0",
     pinned_load),
    ("held rate RATIO q7/relay6", ratio(held_q7, held_relay6), "reported", pinned_load),
    ("held rate RATIO q7/relay", ratio(held_q7, held_relay), "reported", pinned_load),
    ("held rate q7 unpinned (pkt/s)" + bound(held_unpinned, unmeasured_unpinned), held_unpinned, "reported",
     unpinned_load),
    ("held rate RATIO q7 unpinned/relay6seg pinned", ratio(held_unpinned, held_relay6seg), "reported", unpinned_load),
    ("CPU per packet at 100k relay6seg, schedstat (ns)", at100k_seg, "reference", at100k_load),
    ("CPU per packet at 100k q7, schedstat (ns)", at100k_q7, "reported", at100k_load),
    ("CPU per packet ratio at 100k q7/relay6seg, schedstat", ratio(at100k_q7, at100k_seg), "<= 1.1", at100k_load),
    # Tick-sampled (utime + stime) misses most of a thread that wakes for a few microseconds per datagram:
    # shown beside the exact schedstat figures, which carry the targets.
    ("CPU per packet at 10k relay, ticks (ns)", cpu_relay, "reported", at10k_load),
    ("CPU per packet at 10k q7, ticks (ns)" + ("" if q7_output else ", input only"), cpu_q7, "reported", at10k_load),
    ("CPU per packet at 10k relay6, schedstat (ns)", exact_relay6, "reference", at10k_load),
    ("CPU per packet at 10k relay, schedstat (ns)", exact_relay, "reported", at10k_load),
    ("CPU per packet at 10k q7, schedstat (ns)", exact_q7, "reported", at10k_load),
    ("CPU per packet ratio q7/relay6, schedstat", ratio(exact_q7, exact_relay6), "<= 1.25", at10k_load),
    ("CPU per packet ratio q7/relay, schedstat", ratio(exact_q7, exact_relay), "reported", at10k_load),
    ("CPU per packet at 10k q7 unpinned, schedstat (ns)", exact_unpinned, "reported", unpinned_load),
    ("CPU per packet ratio q7 unpinned/relay6, schedstat", ratio(exact_unpinned, exact_relay6), "<= 1.5",
     unpinned_load),
    # What the kernel alone costs for q7's road: floor.c makes q7's system calls and does nothing else.
    ("CPU per packet at 10k kernel floor, schedstat (ns)", exact_floor, "reported", floor_load),
    ("CPU per packet ratio floor/relay, schedstat", ratio(exact_floor, exact_relay), "reported", floor_load),
    ("CPU per packet ratio q7/floor, schedstat", ratio(exact_q7, exact_floor), "reported", floor_load),
    ("p99 latency at 10k kernel floor (us)", p99_floor, "reported", floor_load),
    ("p99 latency at 10k relay6 (us)", p99_relay6, "reference", at10k_load),
    ("p99 latency at 10k relay (us)", p99_relay, "reported", at10k_load),
    ("p99 latency at 10k q7 (us)", p99_q7, "reported", at10k_load),
    ("added p99 latency q7-relay6 (us)", p99_q7 - p99_relay6, "< 1000", at10k_load),
    ("q7 allocations per packet after warm-up, whole process", allocations_per_packet(False), "reported", at10k_load),
    (f"q7 allocations without packets ({idle_allocs} in {int(idle_us or 0) // 1000} ms)",
     int(idle_allocs or 0) * 1e6 / max(1, int(idle_us or 1)), "reported, per s", nan),
    ("q7 allocations per packet after warm-up, beyond idle", allocations_per_packet(), "reported", at10k_load),
    # q7's UI allocates in bursts a few seconds apart, whatever the traffic: a run between two relayed its
    # packets with no allocation in the whole process.
    ("q7 runs with no allocation at all, and the packets they relayed", quiet_runs(), "reported", pinned_load),
    # The send offload: datagrams per buffer the receiver read (UDP_GRO keeps a segmented send whole), at
    # the top rate each program held: above 1 only where the sender's kernel built one buffer for a group.
    (f"output datagrams per buffer at {held_relay6} pkt/s, relay6", per_buffer("relay6", held_relay6), "reported",
     pinned_load),
    (f"output datagrams per buffer at {held_q7} pkt/s, q7 (UDP_SEGMENT)", per_buffer("q7", held_q7), "reported",
     pinned_load),
    ("output datagrams per buffer at 10k, q7", per_buffer("q7", 10000), "reported", at10k_load),
    # The receive offload on q7's input road (gro_probe.c at q7's held rate).
    ("input buffers coalesced by UDP_GRO (of those read)", f"{gro_coalesced}/{gro_buffers}", "reported",
     float(gro_load or "nan")),
    (f"stale after {burst} pkt/s for 5 s, relay6 (ms)", stale("relay6"), "reference", overload_load),
    (f"stale after {burst} pkt/s for 5 s, q7 (ms)", stale("q7"), "<= 1000", overload_load),
    ("q7 RSS before the overload (KiB)", rss_before, "reported", overload_load),
    ("q7 RSS after it (KiB)", rss_after, "reported", overload_load),
    ("q7 RSS ratio after/before", ratio(rss_after, rss_before), "<= 2.0", overload_load),
    ("receive buffer granted relay (bytes)", int(rb_relay), "reported", nan),
    ("receive buffer granted relay6 (bytes)", int(rb_relay6 or 0), "reported", nan),
    ("receive buffer granted q7 (bytes)", int(rb_q7), "reported", nan),
    ("q7 kernel drops, its log (datagrams)", int(q7_logged), "reported", nan),
    ("q7 input socket drops, /proc/net/udp (datagrams)", q7_input_drops, "reported", nan),
    ("q7 receiver drops (datagrams)", q7_receiver_drops, "reported", nan),
    ("q7 lost in all runs but the overload (packets)", q7_lost, "reported", nan),
    ("q7 datagrams corrupt or from another sender", corrupt("q7"), "0", nan),
    ("relay6seg datagrams corrupt or from another sender", corrupt("relay6seg"), "reported", nan),
]
targets = {"held rate RATIO q7/relay6seg" + bound(held_q7, unmeasured_q7): lambda v: v >= 1.0,
           "CPU per packet ratio at 100k q7/relay6seg, schedstat": lambda v: v <= 1.1,
           "q7 datagrams corrupt or from another sender": lambda v: v == 0,
           "CPU per packet ratio q7/relay6, schedstat": lambda v: v <= 1.25,
           "CPU per packet ratio q7 unpinned/relay6, schedstat": lambda v: v <= 1.5,
           "added p99 latency q7-relay6 (us)": lambda v: v < 1000,
           f"stale after {burst} pkt/s for 5 s, q7 (ms)": lambda v: v <= 1000,
           "q7 RSS ratio after/before": lambda v: v <= 2.0}
print("line_rate figures (load: the machine's 1-minute load average over the runs of the figure):")
for name, value, target, figure_load in figures:
    text = f"{value:.2f}" if isinstance(value, float) else str(value)
    mark = ""
    if name in targets:
        mark = "  ok" if value == value and targets[name](value) else "  MISSED"
        if not q7_output:
            mark = "  (no output yet)"
    load_text = f"load {figure_load:5.1f}" if figure_load == figure_load else ""
    print(f"  {name:<52} {text:>12}  ({target}) {load_text}{mark}")
# Where q7's loss was: its input socket, inside q7 (relayed less than its input took), or the receiver.
inside = max(0, q7_lost - q7_input_drops - q7_receiver_drops) if q7_output else 0
print(f"  q7 loss placed: input socket {q7_input_drops}, inside q7 {inside}, receiver {q7_receiver_drops}")
with open(out, "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["figure", "value", "target", "load"])
    for name, value, target, figure_load in figures:
        w.writerow([name, f"{value:.4f}" if isinstance(value, float) else value, target, f"{figure_load:.1f}"])
print("csv:")
print(open(out).read(), end="")
PY
cp "$RESULTS" "$BUILD_DIR/bench/line_rate/line_rate_runs.csv"
echo "line_rate: per-run figures in $BUILD_DIR/bench/line_rate/line_rate_runs.csv"
