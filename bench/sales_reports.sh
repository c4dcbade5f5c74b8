#!/usr/bin/env bash
# Sales figures over a year of data through the command host (see sales_reports.bench.ts).
# BENCH_SALES sets the number of sales (default 100000).
set -euo pipefail
cd "$(dirname "$0")/../web"
export VORNA_HOST_PATH="${VORNA_HOST_PATH:-$PWD/../build/vorna-command-host}"
exec npx vitest bench --run --dir ../bench sales_reports
