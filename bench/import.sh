#!/usr/bin/env bash
# Product import of 10,000 and of 50,000 rows, each into a store of as many products, through the
# command host, with a name search before and after each (see import.bench.ts). BENCH_SIZES sets
# the sizes ("10000,50000").
set -euo pipefail
cd "$(dirname "$0")/../web"
export VORNA_HOST_PATH="${VORNA_HOST_PATH:-$PWD/../build/vorna-command-host}"
uptime
exec npx vitest bench --run --dir ../bench import.bench
