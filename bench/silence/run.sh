#!/usr/bin/env bash
# What an input passes on after its source fell silent: the line-rate benchmark's set-up, sender and
# receiver in its gaps mode (see the gaps section of bench/line_rate/run.sh; LINE_RATE_GAPS picks the gaps).
#
#   bench/silence/run.sh BUILD_DIR
set -euo pipefail
LINE_RATE_MODE=gaps exec "$(cd "$(dirname "$0")/../line_rate" && pwd)/run.sh" "$@"
