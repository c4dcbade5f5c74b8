#!/usr/bin/env bash
# Product import of a 10,000-row file into a store of 10,000 products through the command host
# (see import.bench.ts). BENCH_ROWS sets the rows of the file and the products already there.
set -euo pipefail
cd "$(dirname "$0")/../web"
export VORNA_HOST_PATH="${VORNA_HOST_PATH:-$PWD/../build/vorna-command-host}"
exec npx vitest bench --run --dir ../bench import.bench
