#!/usr/bin/env bash
# The events benchmark: the program of this folder (sinks of the bench's own sources, then q7's events to
# 1 and 5 sinks), then q7's events to 8 clients with one stalled against 8 all reading (eight_clients.py).
#
#   bench/com_events/run.sh BUILD_DIR
set -euo pipefail
BUILD_DIR=$(cd "${1:?usage: run.sh <build folder>}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
status=0
"$BUILD_DIR/bench/com_events/q7_bench_com_events" || status=1
python3 "$HERE/eight_clients.py" "$BUILD_DIR/server/app/q7" "${COM_EVENTS_SECONDS:-10}" || status=1
exit $status
