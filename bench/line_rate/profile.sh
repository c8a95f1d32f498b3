#!/usr/bin/env bash
# q7's own work per relayed packet, counted where the machine's load cannot move it: the instructions q7
# executes in user space (valgrind's callgrind) and its heap allocations (alloc_count.c), per packet of a
# stream relayed as in the line-rate benchmark (one item, "Network.UDPServer" on v0 to a "Tx" on v0, fed
# by anchors/blastseg.c, counted and checked by the line-rate receiver). The reference relays make no
# user-space work per packet worth counting: whatever q7 executes per packet is what they do not.
#
#   bench/line_rate/profile.sh BUILD_DIR [RATE] [PACKETS]
#
# RATE (2000 pkt/s: callgrind runs q7 some 50 times slower) and PACKETS (20000) set the measured stream;
# the counts are zeroed after a warm-up stream of the same rate, so start-up is not counted. It prints the
# instructions and the allocations per packet beyond what q7 does in as long without packets (its UI's
# work), and callgrind's top functions (inclusive); the profiles of both windows are left in
# BUILD_DIR/bench/line_rate/callgrind.q7.idle and callgrind.q7.packets.
set -euo pipefail
BUILD_DIR=$(cd "${1:?usage: profile.sh <build folder> [RATE] [PACKETS]}" && pwd)
RATE=${2:-2000}
PACKETS=${3:-20000}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
if [ "${PROFILE_INSIDE:-}" != 1 ]; then
  PROFILE_INSIDE=1 exec "$ROOT/tests/net_namespace.sh" bash "$0" "$BUILD_DIR" "$RATE" "$PACKETS"
fi
command -v valgrind >/dev/null || { echo "profile: valgrind is missing (scripts/setup installs it)"; exit 1; }
Q7="$BUILD_DIR/server/app/q7"
RECEIVER="$BUILD_DIR/bench/line_rate/q7_line_rate_receiver"
WORK=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
cc -O2 -o "$WORK/blastseg" "$HERE/anchors/blastseg.c" -lz
cc -O2 -shared -fPIC -o "$WORK/alloc_count.so" "$HERE/alloc_count.c" -lpthread
mkdir -p "$WORK/home"
# shellcheck source=relay_item.sh
. "$HERE/relay_item.sh"
relay_config v0 7201 >"$WORK/profile.q7cfg"
OUT="$BUILD_DIR/bench/line_rate/callgrind.q7"
rm -f "$OUT" "$OUT".*
# Callgrind leaves malloc alone: the preloaded counter counts q7's allocations under it too.
HOME="$WORK/home" ALLOC_COUNT_FILE="$WORK/allocs" LD_PRELOAD="$WORK/alloc_count.so" valgrind --tool=callgrind \
  --callgrind-out-file="$OUT" --collect-atstart=yes --separate-threads=no \
  "$Q7" -f "$WORK/profile.q7cfg" -p 7202 >"$WORK/q7.log" 2>&1 &
Q7_PID=$!
pids+=("$Q7_PID")
for _ in $(seq 1200); do grep -q "Server started" "$WORK/q7.log" && break; sleep 0.1; done
grep -q "Server started" "$WORK/q7.log" || { echo "profile: q7 did not start"; tail -20 "$WORK/q7.log"; exit 1; }
STREAM_ID=4c520102030405060708090a0b0c0d0e
SEQ=0
send() {
  local out
  out=$("$WORK/blastseg" 10.9.0.1 7201 "$1" "$2" "$SEQ" "$STREAM_ID" 200)
  SEQ=$(sed -n 's/.*next_seq=\([0-9]*\).*/\1/p' <<<"$out")
  sed -n 's/^sent=\([0-9]*\) .*/\1/p' <<<"$out"
}
INFO_URL=$(relay_info_url 7202)
group="-" port="-"
for _ in $(seq 30); do
  send 50 0.5 >/dev/null
  read -r group port < <(relay_group "$INFO_URL")
  [ "$group" != "-" ] && break
done
[ "$group" != "-" ] || { echo "profile: q7's output names no group"; exit 1; }
seconds=$(awk -v n="$PACKETS" -v r="$RATE" 'BEGIN { printf "%.3f", n / r }')
send "$RATE" "$seconds" >/dev/null  # warm-up: pools, queues and batches grown to this stream
sleep 1
# dump_part: the instructions since the last zeroing, from the part file the dump writes.
dump_part() {
  local before after
  before=$(ls "$OUT".* 2>/dev/null | wc -l)
  callgrind_control -d "$Q7_PID" >/dev/null 2>&1
  for _ in $(seq 100); do
    after=$(ls "$OUT".* 2>/dev/null | wc -l)
    [ "$after" -gt "$before" ] && break
    sleep 0.1
  done
  local part
  part=$(ls -t "$OUT".* | head -1)
  cp "$part" "$OUT.$1"
  sed -n 's/^summary: \([0-9]*\).*/\1/p;s/^totals: \([0-9]*\).*/\1/p' "$part" | head -1
}
# As long without packets first: what q7 does meanwhile anyway (its UI) is not the packets' cost.
callgrind_control -z "$Q7_PID" >/dev/null 2>&1
idle0=$(od -An -t u8 -N8 "$WORK/allocs" | tr -d ' ')
sleep "$seconds"
idle1=$(od -An -t u8 -N8 "$WORK/allocs" | tr -d ' ')
idle=$(dump_part idle)
callgrind_control -z "$Q7_PID" >/dev/null 2>&1
allocs0=$(od -An -t u8 -N8 "$WORK/allocs" | tr -d ' ')
"$RECEIVER" "$group" "$port" v0 0 $((PACKETS + 1000)) 2000 $((${seconds%.*} + 60)) seg >"$WORK/receiver.out" &
receiver=$!
for _ in $(seq 100); do grep -q '^ready' "$WORK/receiver.out" && break; sleep 0.02; done
sent=$(send "$RATE" "$seconds")
wait "$receiver" || true
allocs1=$(od -An -t u8 -N8 "$WORK/allocs" | tr -d ' ')
total=$(dump_part packets)
eval "$(tail -1 "$WORK/receiver.out" | tr ' ' '\n' | grep -E '^(unique|corrupt|wrong_sender|duplicated)=' | sed 's/^/r_/')"
echo "profile: $sent packets sent at $RATE pkt/s, $r_unique relayed whole (duplicated $r_duplicated, corrupt $r_corrupt, wrong sender $r_wrong_sender), load $(cut -d' ' -f1 /proc/loadavg)"
echo "profile: q7 in ${seconds} s without packets: $idle instructions, $((idle1 - idle0)) allocations; with them: $total instructions, $((allocs1 - allocs0)) allocations"
awk -v t="$total" -v i="$idle" -v n="$r_unique" 'BEGIN { printf "profile: q7 user-space instructions per relayed packet: %.0f beyond idle (%.0f in all)\n", (n > 0 ? (t - i) / n : 0), (n > 0 ? t / n : 0) }'
awk -v a="$((allocs1 - allocs0))" -v i="$((idle1 - idle0))" -v n="$r_unique" 'BEGIN { printf "profile: q7 heap allocations per relayed packet: %.4f beyond idle (%.4f in all)\n", (n > 0 ? (a - i) / n : 0), (n > 0 ? a / n : 0) }'
callgrind_annotate --inclusive=yes "$OUT.packets" 2>/dev/null | sed -n '1,60p' | cut -c1-200
