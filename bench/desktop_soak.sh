#!/usr/bin/env bash
# A day of sales: what the till keeps per sale in Chromium after a collection, and the desktop
# window's memory and sale time over 1,000 sales (see desktop_soak.bench.ts).
set -euo pipefail
cd "$(dirname "$0")/../web"
export VORNA_HOST_PATH="${VORNA_HOST_PATH:-$PWD/../build/vorna-command-host}"
exec npx vitest bench --run --dir ../bench desktop_soak.bench
