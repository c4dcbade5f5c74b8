#!/usr/bin/env bash
# One sale and one product-list page on a store of 100,000 sales through the command host
# (see sale.bench.ts). BENCH_SALES sets the number of sales already in the store.
set -euo pipefail
cd "$(dirname "$0")/../web"
export VORNA_HOST_PATH="${VORNA_HOST_PATH:-$PWD/../build/vorna-command-host}"
exec npx vitest bench --run --dir ../bench sale.bench
