#!/usr/bin/env bash
# q7's memory over a long relaying run (default configuration plus a UDP item relaying to "Tx") and after
# an overload: the line-rate benchmark's set-up, sender and receiver in its soak mode (see the soak section
# of bench/line_rate/run.sh for the settings: SOAK_SECONDS shortens the run for a check).
#
#   bench/soak/run.sh BUILD_DIR
set -euo pipefail
LINE_RATE_MODE=soak exec "$(cd "$(dirname "$0")/../line_rate" && pwd)/run.sh" "$@"
