#!/usr/bin/env bash
# The frame's start and a page change in Chromium over the command host (see frame.bench.ts).
# BENCH_SALES sets the number of sales in the store (default 100000).
set -euo pipefail
cd "$(dirname "$0")/../web"
export VORNA_HOST_PATH="${VORNA_HOST_PATH:-$PWD/../build/vorna-command-host}"
exec npx vitest bench --run --dir ../bench frame
