#!/usr/bin/env bash
# Media figures over loopback against a parlora-service of the same build: mouth-to-ear latency
# between two native clients through the SFU (default settings, then with 10 ms Opus frames),
# then CPU and memory of a 2-party and a 6-party audio room (the SFU and each client process).
# Usage: bench/media.sh [build dir]   (build first: cmake --build build/dev --target bench_media)
set -euo pipefail
bin="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/dev}/bench/bench_media"
[ -x "$bin" ] || { echo "build $bin first"; exit 1; }
echo "== latency, default jitter buffer"; "$bin" latency 30
echo "== latency, 10 ms Opus frames"; "$bin" latency 30 -1 10
echo "== room of 2"; "$bin" room 2 10
echo "== room of 6"; "$bin" room 6 10
