#!/usr/bin/env bash
# The till's scan, charge and search in Chromium over the command host, on a store of 10,000
# products and 100,000 sales (see till.bench.ts).
set -euo pipefail
cd "$(dirname "$0")/../web"
export VORNA_HOST_PATH="${VORNA_HOST_PATH:-$PWD/../build/vorna-command-host}"
exec npx vitest bench --run --dir .. bench/till.bench
