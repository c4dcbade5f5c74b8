#!/usr/bin/env bash
# The dashboard's first figures and the sales list's first page in Chromium over the command host,
# on a store of 100,000 sales (see reports_screens.bench.ts).
set -euo pipefail
cd "$(dirname "$0")/../web"
export VORNA_HOST_PATH="${VORNA_HOST_PATH:-$PWD/../build/vorna-command-host}"
exec npx vitest bench --run --dir ../bench reports_screens
