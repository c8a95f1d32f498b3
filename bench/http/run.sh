#!/usr/bin/env bash
# Loads the control port's HTTP server with wrk and compares it with a static-file server
# (nginx, one worker, no access log) serving the same bytes; each figure is printed as a ratio
# to that baseline, measured in the same run. nginx, the server and wrk run on separate cores.
# Then the program itself: q7 -f on 64 items whose TCP inputs a local sender feeds, its "/ui/Items"
# against nginx serving a saved copy of that document.
# Argument: the benchmark build folder. HTTP_BENCH_SECONDS shortens the load runs (8 s and 5 s),
# HTTP_BENCH_RUNS sets how many runs each held figure takes (3).
set -euo pipefail
BUILD_DIR=${1:?usage: run.sh <build folder>}
HERE=$(cd "$(dirname "$0")" && pwd)
SERVER="$BUILD_DIR/bench/http/q7_bench_http_server"
[ -x "$SERVER" ] || { echo "missing $SERVER (build with -DQ7_BUILD_BENCH=ON)"; exit 1; }
Q7="$BUILD_DIR/server/app/q7"
[ -x "$Q7" ] || { echo "missing $Q7"; exit 1; }

# Measurement tools only: installed here, not by scripts/setup.
need=()
command -v wrk >/dev/null || need+=(wrk)
[ -x /usr/sbin/nginx ] || need+=(nginx-light)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "http bench: installing ${need[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

LONG=${HTTP_BENCH_SECONDS:-8}
SHORT=${HTTP_BENCH_SECONDS:-5}
CORES=$(nproc)
if [ "$CORES" -lt 8 ]; then echo "http bench: needs at least 8 processors, has $CORES"; exit 1; fi
NGINX_CPU=0
WRK_CPUS=1,2
SERVER_CPUS=3-$((CORES - 1))
SERVER4_CPUS=3-6

WORK=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(socket.AF_INET6); s.bind(("::1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 100); do
    python3 -c "import socket,sys; socket.create_connection(('::1',$1),timeout=0.2).close()" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "http bench: nothing listens on port $1"; return 1
}

start_server() {  # threads cpus -> sets SERVER_PORT
  SERVER_PORT=$(free_port)
  taskset -c "$2" "$SERVER" "$SERVER_PORT" "$1" "$WORK/www" >"$WORK/server.log" 2>&1 &
  SERVER_PID=$!
  pids+=("$SERVER_PID")
  wait_port "$SERVER_PORT"
}
stop_server() { kill "$SERVER_PID"; wait "$SERVER_PID" || true; }

mkdir -p "$WORK/www"
chmod 755 "$WORK"  # nginx workers run as an unprivileged user
# The bench server writes the bodies it serves; a first start gives nginx the same files.
start_server 4 "$SERVER4_CPUS"
stop_server
chmod -R a+rX "$WORK/www"

NGINX_PORT=$(free_port)
cat >"$WORK/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/tmp;
  proxy_temp_path $WORK/tmp;
  fastcgi_temp_path $WORK/tmp;
  uwsgi_temp_path $WORK/tmp;
  scgi_temp_path $WORK/tmp;
  server {
    listen [::1]:$NGINX_PORT;
    root $WORK/www;
    default_type application/json;
  }
}
CONF
mkdir -p "$WORK/tmp"
taskset -c "$NGINX_CPU" /usr/sbin/nginx -p "$WORK" -c "$WORK/nginx.conf" &
pids+=($!)
NGINX_MASTER=$!
wait_port "$NGINX_PORT"
NGINX_WORKER=$(pgrep -P "$NGINX_MASTER" | head -1)

# wrk <threads> <connections> <seconds> <url> -> its report in $WORK/last
load() {
  taskset -c "$WRK_CPUS" wrk -t"$1" -c"$2" -d"$3"s -H "Connection: close" --latency "$4" >"$WORK/last" 2>&1
}
# Requests/s, p99 and max latency in ms, and failures (socket errors, non-2xx) of the last run. A run whose
# report lacks them (nothing answered, say) is told with what wrk printed and counts as a failed run.
figures() {
  python3 - "$WORK/last" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
def ms(v):
    n, unit = re.match(r"([\d.]+)(us|ms|s|m)$", v).groups()
    return float(n) * {"us": 0.001, "ms": 1, "s": 1000, "m": 60000}[unit]
try:
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    # The distribution's own line: a "+/- Stdev" column may end in "99%" too.
    p99 = ms(re.search(r"^\s+99%\s+(\S+)", text, re.M).group(1))
    mx = ms(re.search(r"Latency\s+\S+\s+\S+\s+(\S+)", text).group(1))
except (AttributeError, ValueError):
    sys.stderr.write("http bench: wrk gave no figures, counted as a failed run; it printed:\n" + text + "\n")
    print("0 999999.000 999999.000 1")
    sys.exit(0)
bad = sum(int(x) for x in re.findall(r"(?:connect|read|write|timeout) (\d+)", text))
m = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
bad += int(m.group(1)) if m else 0
print(f"{rate:.0f} {p99:.3f} {mx:.3f} {bad}")
PY
}

# Context switches of a process's threads so far (voluntary and not): each hand-off of a request to
# another thread is a switch, whatever the machine's load does to the latency.
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { printf "%d\n", n }'
}
# The same for the process's control-port threads alone ("Q7 http N"): the rest is the items' own work.
control_switches() {
  local task n=0
  for task in /proc/"$1"/task/*; do
    case "$(cat "$task/comm" 2>/dev/null)" in "Q7 http "*) ;; *) continue ;; esac
    n=$((n + $(awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { printf "%d\n", n }' "$task/status")))
  done
  echo "$n"
}

status=0
check() {  # description, condition (python expression)
  if python3 -c "import sys; sys.exit(0 if ($2) else 1)"; then echo "  ok:     $1"; else echo "  missed: $1"; status=1; fi
}
# Loads the URL with -t2 -c20 RUNS times (HTTP_BENCH_RUNS, 3), each run right after a run of nginx on the
# baseline URL ($3), and prints every run, the spread (lowest, median, highest) and, per bound, how many
# runs met it: a bound is met only when every run meets it. $2 names the route, $4 the server's process,
# whose thread switches per request are printed beside nginx's worker's.
RUNS=${HTTP_BENCH_RUNS:-3}
measure() {
  local rates=() ratios=() p99s=() bads=() run
  local s0 s1 c0 c1 n0 n1
  for run in $(seq "$RUNS"); do
    n0=$(switches "$NGINX_WORKER")
    load 2 20 "$LONG" "$3"
    n1=$(switches "$NGINX_WORKER")
    read -r NGINX_RATE NGINX_P99 NGINX_MAX NGINX_BAD < <(figures)
    s0=$(switches "$4"); c0=$(control_switches "$4")
    load 2 20 "$LONG" "$1"
    s1=$(switches "$4"); c1=$(control_switches "$4")
    read -r RATE P99 MAX BAD < <(figures)
    ratio=$(python3 -c "print(f'{$RATE / $NGINX_RATE if $NGINX_RATE > 0 else 0:.2f}')")
    per=$(python3 -c "print(f'{($s1 - $s0) / max($RATE * $LONG, 1):.2f}, the control port threads\' {($c1 - $c0) / max($RATE * $LONG, 1):.2f} (nginx {($n1 - $n0) / max($NGINX_RATE * $LONG, 1):.2f})')")
    echo "  $2 -t2 -c20 run $run: $RATE requests/s = $ratio x nginx ($NGINX_RATE); p99 $P99 ms (nginx $NGINX_P99); failures $BAD; thread switches per request $per; load $(cut -d' ' -f1 /proc/loadavg)"
    rates+=("$RATE") ratios+=("$ratio") p99s+=("$P99") bads+=("$BAD")
  done
  python3 - "${ratios[*]}" "${p99s[*]}" "${rates[*]}" <<'PY'
import statistics, sys
ratios, p99s, rates = ([float(x) for x in a.split()] for a in sys.argv[1:4])
spread = lambda v, f: f"{f.format(min(v))} / {f.format(statistics.median(v))} / {f.format(max(v))}"
print(f"  spread over {len(ratios)} runs (lowest / median / highest): rate {spread(rates, '{:.0f}')} requests/s, "
      f"{spread(ratios, '{:.2f}')} x nginx; p99 {spread(p99s, '{:.3f}')} ms")
PY
  count() {  # python condition on x per run, values
    local cond=$1; shift
    python3 -c "import sys; print(sum(1 for x in map(float, sys.argv[1:]) if ($cond)))" "$@"
  }
  local n
  n=$(count "x >= 0.5" "${ratios[@]}"); check "rate at least 0.5 x nginx in $n of $RUNS runs" "$n == $RUNS"
  n=$(count "x < 2" "${p99s[@]}"); check "p99 under 2 ms in $n of $RUNS runs" "$n == $RUNS"
  n=$(count "x == 0" "${bads[@]}"); check "no failed requests in $n of $RUNS runs" "$n == $RUNS"
}

load 2 20 "$LONG" "http://[::1]:$NGINX_PORT/json"
read -r NGINX_RATE NGINX_P99 NGINX_MAX NGINX_BAD < <(figures)
echo "baseline nginx (1 worker, static file): $NGINX_RATE requests/s, p99 $NGINX_P99 ms, failures $NGINX_BAD"

for run in "default $SERVER_CPUS 0" "4 $SERVER4_CPUS 4"; do
  read -r label cpus threads <<<"$run"
  start_server "$threads" "$cpus"
  echo "server with $(sed -n 's/.* with \([0-9]*\) threads and \([0-9]*\) .*/\1 pool threads and \2 of its own/p' "$WORK/server.log") ($label) on cores $cpus:"
  measure "http://[::1]:$SERVER_PORT/json" "/json " "http://[::1]:$NGINX_PORT/json" "$SERVER_PID"
  for route in json stream; do
    load 1 1 "$SHORT" "http://[::1]:$SERVER_PORT/$route"
    read -r RATE P99 MAX BAD < <(figures)
    echo "  /$route -t1 -c1: $RATE requests/s, p99 $P99 ms, slowest $MAX ms; failures $BAD"
    check "no request of 40 ms or more on /$route" "$MAX < 40"
    check "no failed requests on /$route" "$BAD == 0"
  done
  stop_server
done

# q7 -f on 64 items. One sender listens for all their TCP inputs and gives each connection stream
# information and data 20 times a second, so every item has counters, rates and a stream to report.
mkdir -p "$WORK/home/.config" "$WORK/home/.local/share" "$WORK/home/.cache" "$WORK/home/run" "$WORK/home/registry"
chmod 700 "$WORK/home/run"
SENDER_PORT=$(free_port)
python3 - "$SENDER_PORT" >"$WORK/sender.log" 2>&1 <<'PY' &
import socket, struct, sys, threading, time, zlib
def packet(kind, payload, seq):
    return bytes([0x71, 0x37, kind]) + struct.pack(">HH", len(payload), seq) + payload
def stream_info(seq):
    body = bytearray(26)
    body[4:20] = bytes(range(1, 17))  # a stream without a document in the cache
    struct.pack_into(">H", body, 20, 1)
    struct.pack_into(">I", body, 0, zlib.crc32(bytes(body[4:26])))
    return packet(0, bytes(body), seq)
def feed(conn):
    seq = 0
    try:
        while True:
            conn.sendall(stream_info(seq) + packet(2, bytes(200), seq + 1))
            seq = (seq + 2) & 0xFFFF
            time.sleep(0.05)
    except OSError:
        pass
server = socket.socket(socket.AF_INET6)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("::1", int(sys.argv[1])))
server.listen(128)
while True:
    conn, _ = server.accept()
    threading.Thread(target=feed, args=(conn,), daemon=True).start()
PY
pids+=($!)
wait_port "$SENDER_PORT"
python3 - "$SENDER_PORT" >"$WORK/items.q7cfg" <<'PY'
import sys
port = sys.argv[1]
print('<?xml version="1.0"?>\n<Telemetry Version="1"><Items>')
for i in range(64):
    print(f'<Item Name="Car {i + 1}" Team="Team {i % 8}" Garage="{i % 16}"><Input>'
          f'<Transport id="Network.TCP"><Address name="::1" port="{port}"/></Transport></Input>'
          f'<Outputs><Output Name="Live"><DAQ><Actions><Export/></Actions></DAQ></Output></Outputs></Item>')
print('</Items></Telemetry>')
PY

start_q7() {  # cpus -> sets Q7_PORT
  Q7_PORT=$(free_port)
  env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share" \
    XDG_CACHE_HOME="$WORK/home/.cache" XDG_RUNTIME_DIR="$WORK/home/run" VOREN_REGISTRY_DIR="$WORK/home/registry" \
    taskset -c "$1" "$Q7" -f "$WORK/items.q7cfg" -p "$Q7_PORT" >"$WORK/q7.log" 2>&1 &
  Q7_PID=$!
  pids+=("$Q7_PID")
  wait_port "$Q7_PORT"
  # Every input connected and counting before the load.
  for _ in $(seq 100); do
    n=$(curl -s "http://[::1]:$Q7_PORT/ui/Items" | python3 -c 'import json,sys
d=json.load(sys.stdin)["Items"]
print(sum(1 for v in d.values() if int(v["Input"]["packets"]) > 0) if d else 0)' 2>/dev/null || echo 0)
    [ "$n" = 64 ] && return 0
    sleep 0.1
  done
  echo "http bench: q7 inputs did not all connect"; return 1
}
stop_q7() { kill "$Q7_PID"; wait "$Q7_PID" || true; }

start_q7 "$SERVER_CPUS"
curl -s "http://[::1]:$Q7_PORT/ui/Items" >"$WORK/www/items"
chmod a+r "$WORK/www/items"
stop_q7
echo "saved /ui/Items of 64 items: $(wc -c <"$WORK/www/items") bytes"
load 2 20 "$LONG" "http://[::1]:$NGINX_PORT/items"
read -r NGINX_RATE NGINX_P99 NGINX_MAX NGINX_BAD < <(figures)
echo "baseline nginx on the saved /ui/Items: $NGINX_RATE requests/s, p99 $NGINX_P99 ms, failures $NGINX_BAD"
for run in "default $SERVER_CPUS" "4 $SERVER4_CPUS"; do
  read -r label cpus <<<"$run"
  start_q7 "$cpus"
  echo "q7 -f, 64 items, pool on cores $cpus ($label):"
  measure "http://[::1]:$Q7_PORT/ui/Items" "/ui/Items" "http://[::1]:$NGINX_PORT/items" "$Q7_PID"
  stop_q7
done
exit $status
