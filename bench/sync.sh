#!/usr/bin/env bash
# Sync throughput through the cloud stand-in on loopback (see sync.bench.ts).
# BENCH_COMMANDS sets the number of queued commands pushed and changes pulled (default 10000).
set -euo pipefail
cd "$(dirname "$0")/../web"
export VORNA_HOST_PATH="${VORNA_HOST_PATH:-$PWD/../build/vorna-command-host}"
exec npx vitest bench --run --dir ../bench sync.bench
