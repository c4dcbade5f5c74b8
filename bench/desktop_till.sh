#!/usr/bin/env bash
# The till's scan, first scan after a sale and "Complete sale" in the desktop program's own window,
# on a store of 10,000 products and 100,000 sales: real key presses and a real click through the X
# server, each timed to the screen's pixels beside the echo of one key (see desktop_till.bench.ts).
set -euo pipefail
cd "$(dirname "$0")/../web"
export VORNA_HOST_PATH="${VORNA_HOST_PATH:-$PWD/../build/vorna-command-host}"
exec npx vitest bench --run --dir ../bench desktop_till.bench
