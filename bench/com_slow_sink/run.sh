#!/usr/bin/env bash
# A slow automation client against a busy item, over the wire: q7 (its built program) with a UDP item fed
# 2,000 packets/s whose export fires one item-data event per packet; a Python client written from the wire
# description (server/app/tests/automation_client.py) whose sink takes 50 ms per event, so events come 100
# times faster than it takes them. Two overloads, each ended by killing its client:
#   0 s   client A advises; the feed starts (SLOW_SINK_SECONDS in all, 60 by default)
#   1/3   client B loads a copy of the configuration whose item is "Car2": A must still hear its
#         OnConfigChanged (never dropped), then the new item's events
#   2/3   A is killed: the queue drains, which ends overload 1; client C advises: overload 2
#   end   the feed stops; C is killed
# Figures: q7's RSS (peak against its value when A heard its first event, target <= 2.0), the dropped-events
# lines q7 logged (target: exactly one per overload, each after its overload's end), their counts against
# the total q7 logs as it stops, and what the clients heard, with the machine's load.
#
#   bench/com_slow_sink/run.sh BUILD_DIR
set -euo pipefail
BUILD_DIR=$(cd "${1:?usage: run.sh <build folder>}" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
Q7="$BUILD_DIR/server/app/q7"
[ -x "$Q7" ] || { echo "com_slow_sink: missing $Q7"; exit 1; }
SECONDS_IN_ALL=${SLOW_SINK_SECONDS:-60}
RATE=${SLOW_SINK_RATE:-2000}
SINK_MS=${SLOW_SINK_MS:-50}
CLIENT="$ROOT/server/app/tests/automation_client.py"
FEEDER="$ROOT/server/app/tests/peers/stream_peer.py"

WORK=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

# A home of its own: preferences, the classes hive and the class sockets stay inside it.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
export XDG_CACHE_HOME="$WORK/home/.cache" XDG_RUNTIME_DIR="$WORK/home/run" VOREN_REGISTRY_DIR="$WORK/home/registry"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$WORK/home/run/no-system-bus"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$VOREN_REGISTRY_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
"$Q7" -RegServer >"$WORK/reg.log" 2>&1 || { echo "com_slow_sink: q7 -RegServer failed"; cat "$WORK/reg.log"; exit 1; }
HIVE="$VOREN_REGISTRY_DIR/classes.reg"

read -r CONTROL UDP_PORT < <(python3 -c '
import socket
t = socket.socket(); t.bind(("127.0.0.1", 0))
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(("0.0.0.0", 0))
print(t.getsockname()[1], u.getsockname()[1])')
cp "$ROOT/examples/simulator-channels.xml" "$WORK/"
# The simulator item puts the channel file into the metadata cache, where the UDP item's export finds the
# document its stream names (the feeder names that file's MD5); it exports nothing itself.
config() {
  cat <<CFG
<?xml version="1.0"?>
<Telemetry Version="1">
  <Items>
    <Item Name="Channels">
      <Input>
        <Protocol id="Voren.Q7"><Settings stim="0"/></Protocol>
        <Transport id="Voren.Simulator"><Settings chandesc="simulator-channels.xml"/></Transport>
      </Input>
      <Outputs><Output Name="Live"><DAQ><Actions/></DAQ></Output></Outputs>
    </Item>
    <Item Name="$1">
      <Input>
        <Protocol id="Voren.Q7"><Settings stim="0"/></Protocol>
        <Transport id="Network.UDPServer"><Address name="" port="$UDP_PORT"/></Transport>
      </Input>
      <Outputs><Output Name="Live"><DAQ><Actions><Export Name="$1"/></Actions></DAQ></Output></Outputs>
    </Item>
  </Items>
</Telemetry>
CFG
}
config Car >"$WORK/car.q7cfg"
config Car2 >"$WORK/car2.q7cfg"

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
dropped_lines() { grep -c "item-data event(s) dropped$" "$WORK/q7.log" || true; }
# wait_for FILE PATTERN SECONDS: polls the file until the pattern shows; false when it never did.
wait_for() {
  local i
  for ((i = 0; i < $3 * 20; ++i)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

"$Q7" -f "$WORK/car.q7cfg" -p "$CONTROL" >"$WORK/q7.log" 2>&1 &
Q7_PID=$!
pids+=("$Q7_PID")
wait_for "$WORK/q7.log" "Server started" 20 || { echo "com_slow_sink: q7 did not start"; cat "$WORK/q7.log"; exit 1; }
# "All interfaces" is an adapter's address here: the one q7 reports for its input's socket.
wait_for "$WORK/q7.log" "^UDP socket .*:$UDP_PORT: " 20 || { echo "com_slow_sink: no input socket"; cat "$WORK/q7.log"; exit 1; }
UDP_HOST=$(sed -n "s/^UDP socket \(.*\):$UDP_PORT: .*/\1/p" "$WORK/q7.log" | head -1)

start_client() {  # start_client NAME STEPS...: its lines go to $WORK/NAME.out; sets CLIENT_PID
  local name=$1
  shift
  python3 "$CLIENT" "$HIVE" "$@" >"$WORK/$name.out" 2>&1 &
  CLIENT_PID=$!
  pids+=("$CLIENT_PID")
}

start_client a advise "slow:$SINK_MS" stamp serve
A_PID=$CLIENT_PID
wait_for "$WORK/a.out" "^advise 00000000" 20 || { echo "com_slow_sink: client A did not advise"; cat "$WORK/a.out"; exit 1; }
python3 "$FEEDER" udp "$UDP_HOST" "$UDP_PORT" "$WORK/simulator-channels.xml" --rate "$RATE" --seconds "$SECONDS_IN_ALL" \
  >"$WORK/feeder.out" 2>&1 &
FEEDER_PID=$!
pids+=("$FEEDER_PID")
FEED_START=$(date +%s.%N)
wait_for "$WORK/a.out" " item Live Car$" 20 || { echo "com_slow_sink: client A heard no event"; cat "$WORK/a.out" "$WORK/q7.log"; exit 1; }
RSS_START=$(rss_kib "$Q7_PID")
echo "com_slow_sink: q7 pid $Q7_PID, $RATE packets/s for $SECONDS_IN_ALL s, sinks of $SINK_MS ms; RSS at A's first event $RSS_START KiB"

# RSS every 0.5 s while the run lasts, with the machine's load.
echo "seconds,rss_kib,load" >"$WORK/rss.csv"
(
  while kill -0 "$Q7_PID" 2>/dev/null; do
    echo "$(awk -v s="$FEED_START" -v n="$(date +%s.%N)" 'BEGIN { printf "%.1f", n - s }'),$(rss_kib "$Q7_PID"),$(cut -d' ' -f1 /proc/loadavg)" >>"$WORK/rss.csv"
    sleep 0.5
  done
) &
SAMPLER_PID=$!
pids+=("$SAMPLER_PID")

at() {  # at SECONDS: sleeps until that many seconds after the feed's start
  local left
  left=$(awk -v s="$FEED_START" -v n="$(date +%s.%N)" -v t="$1" 'BEGIN { d = s + t - n; print (d > 0 ? d : 0) }')
  sleep "$left"
}
THIRD=$(awk -v s="$SECONDS_IN_ALL" 'BEGIN { print s / 3 }')
at "$THIRD"
start_client b "load:$WORK/car2.q7cfg"
wait "$CLIENT_PID" || true
LOADED=$(date +%s.%N)
LOAD_AT=$(awk -v s="$FEED_START" -v n="$LOADED" 'BEGIN { printf "%.1f", n - s }')

at "$(awk -v t="$THIRD" 'BEGIN { print 2 * t }')"
LINES_BEFORE_END1=$(dropped_lines)
kill -9 "$A_PID"
wait "$A_PID" 2>/dev/null || true
KILL_A_AT=$(awk -v s="$FEED_START" -v n="$(date +%s.%N)" 'BEGIN { printf "%.1f", n - s }')
# The queue drains once the dead sink's call has failed: the overload's line follows.
wait_for "$WORK/q7.log" "item-data event(s) dropped$" 30 || true
LINES_AFTER_END1=$(dropped_lines)
start_client c advise "slow:$SINK_MS" serve
C_PID=$CLIENT_PID
wait_for "$WORK/c.out" "^advise 00000000" 20 || true

wait "$FEEDER_PID" || true
LINES_BEFORE_END2=$(dropped_lines)
kill -9 "$C_PID"
wait "$C_PID" 2>/dev/null || true
for _ in $(seq 600); do [ "$(dropped_lines)" -gt "$LINES_BEFORE_END2" ] && break; sleep 0.05; done
LINES_AFTER_END2=$(dropped_lines)
RSS_END=$(rss_kib "$Q7_PID")
kill "$Q7_PID"
wait "$Q7_PID" || true
kill "$SAMPLER_PID" 2>/dev/null || true
wait "$SAMPLER_PID" 2>/dev/null || true
pids=()

mkdir -p "$BUILD_DIR/bench"
python3 - "$WORK" "$RSS_START" "$RSS_END" "$LINES_BEFORE_END1" "$LINES_AFTER_END1" "$LINES_BEFORE_END2" \
  "$LINES_AFTER_END2" "$LOAD_AT" "$KILL_A_AT" "$BUILD_DIR/bench/com_slow_sink.csv" "$LOADED" <<'PY'
import csv, re, sys
work, rss_start, rss_end, before1, after1, before2, after2, load_at, kill_at, out, loaded = sys.argv[1:12]
rss_start, rss_end = int(rss_start), int(rss_end)
samples = list(csv.DictReader(open(work + "/rss.csv")))
peak = max((int(s["rss_kib"]) for s in samples if s["rss_kib"]), default=0)
loads = [float(s["load"]) for s in samples if s["load"]]
load = sum(loads) / len(loads) if loads else float("nan")
log = open(work + "/q7.log", errors="replace").read()
counts = [int(n) for n in re.findall(r"(\d+) item-data event\(s\) dropped$", log, re.M)]
total = re.findall(r"(\d+) item-data event\(s\) were dropped in all", log)
total = int(total[-1]) if total else 0
stamped = [l.split(" ", 1) for l in open(work + "/a.out").read().split("\n") if re.match(r"[0-9.]+ ", l)]
a = [l[1] for l in stamped]
config_lag = next((float(t) - float(loaded) for t, l in stamped if l == "config"), float("nan"))
c = open(work + "/c.out").read().split("\n")
b = open(work + "/b.out").read().strip()
sent = re.findall(r"SENT (\d+)", open(work + "/feeder.out").read())
configs = [i for i, line in enumerate(a) if line == "config"]
after_config = any(line == "item Live Car2" for line in a[configs[0]:]) if configs else False
nan = float("nan")
figures = [
    ("packets sent", int(sent[0]) if sent else 0, "reported"),
    ("events heard by A (before it was killed)", sum(1 for l in a if l.startswith("item ")), "reported"),
    ("events heard by C", sum(1 for l in c if l.startswith("item ")), "reported"),
    ("ConfigLoad by B (s after the feed's start)", float(load_at), "reported"),
    ("ConfigLoad's answer", b, "load 00000000"),
    ("OnConfigChanged heard by A", len(configs), "1"),
    ("  after the ConfigLoad's answer (s)", config_lag, "reported"),
    ("the new item's events after it, heard by A", "yes" if after_config else "no", "yes"),
    ("A killed (s)", float(kill_at), "reported"),
    ("dropped-events lines before overload 1 ended", int(before1), "0"),
    ("dropped-events lines after overload 1 ended", int(after1), "1"),
    ("dropped-events lines before overload 2 ended", int(before2), "1"),
    ("dropped-events lines after overload 2 ended", int(after2), "2"),
    ("events dropped, the lines' counts", sum(counts), "= total"),
    ("events dropped, the total q7 logs at its end", total, "reported"),
    ("RSS at A's first event (KiB)", rss_start, "reported"),
    ("RSS peak (KiB)", peak, "reported"),
    ("RSS at the end (KiB)", rss_end, "reported"),
    ("RSS ratio peak/start", peak / rss_start if rss_start else nan, "<= 2.0"),
]
checks = {
    "ConfigLoad's answer": lambda v: v == "load 00000000",
    "OnConfigChanged heard by A": lambda v: v == 1,
    "the new item's events after it, heard by A": lambda v: v == "yes",
    "dropped-events lines before overload 1 ended": lambda v: v == 0,
    "dropped-events lines after overload 1 ended": lambda v: v == 1,
    "dropped-events lines before overload 2 ended": lambda v: v == 1,
    "dropped-events lines after overload 2 ended": lambda v: v == 2,
    "events dropped, the lines' counts": lambda v: v == total and v > 0,
    "RSS ratio peak/start": lambda v: v <= 2.0,
}
print(f"com_slow_sink figures (the machine's 1-minute load over the run: {load:.1f}):")
failed = 0
for name, value, target in figures:
    text = f"{value:.2f}" if isinstance(value, float) else str(value)
    mark = ""
    if name in checks:
        ok = checks[name](value)
        failed += not ok
        mark = "  ok" if ok else "  MISSED"
    print(f"  {name:<48} {text:>14}  ({target}){mark}")
with open(out, "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["figure", "value", "target", "load"])
    for name, value, target in figures:
        w.writerow([name, value, target, f"{load:.1f}"])
print(f"com_slow_sink: figures in {out}")
sys.exit(1 if failed else 0)
PY
