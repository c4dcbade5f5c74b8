#!/usr/bin/env bash
# Report figures over a year of sales, worked out on the page (see report_figures.bench.ts).
# BENCH_SALES sets the number of sales (default 100000).
set -euo pipefail
cd "$(dirname "$0")/../web"
exec npx vitest bench --run --dir ../bench report_figures
