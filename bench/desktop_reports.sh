#!/usr/bin/env bash
# The reports page for twelve months and on a change of period in the desktop program's own window,
# on a store of 100,000 sales over three years (see desktop_reports.bench.ts).
set -euo pipefail
cd "$(dirname "$0")/../web"
export VORNA_HOST_PATH="${VORNA_HOST_PATH:-$PWD/../build/vorna-command-host}"
exec npx vitest bench --run --dir ../bench desktop_reports.bench
