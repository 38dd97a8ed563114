#!/usr/bin/env bash
# Media figures over loopback: mouth-to-ear latency between two native clients through the SFU,
# then CPU and memory of a 2-party and a 6-party audio room (SFU and each client process).
# Usage: bench/media.sh [build dir]   (build bench_media first: cmake --build build/dev --target bench_media)
set -euo pipefail
bin="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/dev}/bench/bench_media"
[ -x "$bin" ] || { echo "build $bin first"; exit 1; }
echo "== latency"; "$bin" latency 30
echo "== room of 2"; "$bin" room 2 10
echo "== room of 6"; "$bin" room 6 10
