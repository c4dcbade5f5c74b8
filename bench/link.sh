#!/usr/bin/env bash
# Link throughput through the cloud stand-in on loopback, against the sync push (see link.bench.ts).
# BENCH_SALES and BENCH_PRODUCTS set the store's size (defaults 100000 and 10000).
set -euo pipefail
cd "$(dirname "$0")/../web"
export VORNA_HOST_PATH="${VORNA_HOST_PATH:-$PWD/../build/vorna-command-host}"
exec npx vitest bench --run --dir ../bench link.bench
