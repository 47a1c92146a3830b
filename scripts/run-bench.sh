#!/usr/bin/env bash
# Runs every benchmark binary of the build (bench_*), one after the other so
# that they do not disturb each other, and keeps their output in
# bench/results/.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
mkdir -p bench/results
status=0
for b in $(find "$BUILD/bench" -maxdepth 3 -type f -name 'bench_*' -perm -u+x | sort); do
  name=$(basename "$b")
  echo "== $name"
  "$b" 2>&1 | tee "bench/results/$name.txt" || status=1
done
for s in bench/*.mjs; do
  [[ -f $s ]] || continue
  name=$(basename "$s" .mjs)
  echo "== $name"
  QUILLON_BIN="$BUILD/quillon" node --experimental-websocket "$s" 2>&1 | tee "bench/results/$name.txt" || status=1
done
exit $status
