#!/usr/bin/env bash
# Cold start of parlora to its first frame, offscreen: prints each run and the median (ms).
# Usage: bench/cold-start.sh [runs] [build dir]
set -euo pipefail
runs="${1:-10}"
bin="${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/release}/host/parlora"
[ -x "$bin" ] || { echo "build $bin first (PARLORA_PRESET=release scripts/build)"; exit 1; }
data="$(mktemp -d)"; trap 'rm -rf "$data"' EXIT
times=()
for _ in $(seq "$runs"); do
  t=$(XDG_DATA_HOME="$data" QT_QPA_PLATFORM=offscreen "$bin" --measure-startup 2>/dev/null | awk '/first-frame-ms/ {print $2}')
  echo "$t"; times+=("$t")
done
printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print "median-first-frame-ms", a[int((NR+1)/2)]}'
