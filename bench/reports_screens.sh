#!/usr/bin/env bash
# The money screens in Chromium over the command host, on a store of 100,000 sales over three years:
# the dashboard, the sales list, end of day, and the reports page for a month, for twelve months and
# on a change of period, with its host calls and beside an empty store (see reports_screens.bench.ts).
set -euo pipefail
cd "$(dirname "$0")/../web"
export VORNA_HOST_PATH="${VORNA_HOST_PATH:-$PWD/../build/vorna-command-host}"
exec npx vitest bench --run --dir ../bench reports_screens
