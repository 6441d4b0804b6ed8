#!/usr/bin/env bash
# Builds the test build's end-to-end bench and prints its table, run inside a
# private test session (Xvfb, D-Bus, keyring, PulseAudio).
#
#   bench/e2e_bench.sh [build folder, default build-test] [recording]
# "recording" runs only the idle and recording rows (about two minutes).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-test"}
cmake --build "$build" --target tolvan_bench_e2e tolvan-meet >/dev/null
export OMP_WAIT_POLICY=PASSIVE
exec "$root/scripts/with-test-env" "$build/bench/tolvan_bench_e2e" "${@:2}"
