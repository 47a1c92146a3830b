#!/bin/sh
# Runs every fuzzer for a bounded time; fails on the first crash, leaving the
# input that caused it under BUILD_DIR/fuzz-work/<fuzzer>/artifacts/. The
# corpus stays in BUILD_DIR, so later runs start where earlier ones ended.
# Usage: tests/fuzz/run.sh [BUILD_DIR [SECONDS_EACH]]
# BUILD_DIR (default build-fuzz in the repository) is configured with clang and
# -DQUILLON_FUZZ=ON and the fuzzers are built there first. SECONDS_EACH
# defaults to $FUZZ_SECONDS, else 20.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${2:-${FUZZ_SECONDS:-20}}
work="$build/fuzz-work"

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLON_FUZZ=ON -DQUILLON_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j"${JOBS:-2}" --target fuzz_id3 fuzz_list_file fuzz_api_message >/dev/null

seed_id3() {
  [ -e "$1/header" ] || { printf '\377\373\220\004'; head -c 414 /dev/zero; } > "$1/header"
  [ -e "$1/tag" ] || { printf 'TAGtitle'; head -c 119 /dev/zero; printf '\021'; } > "$1/tag"
  [ -e "$1/tail" ] || printf 'abc\377\363' > "$1/tail"
}

# Paths relative to the list, naming the fuzzer's own fixture files.
seed_list_file() {
  [ -e "$1/m3u" ] || printf '#EXTM3U\r\n#EXTINF:1,x\r\na.mp3\r\nsub/c.mp3\r\n' > "$1/m3u"
  [ -e "$1/pls" ] || printf '[playlist]\nFile1=b.wav\nfile2=./sub/../a.mp3\n' > "$1/pls"
  [ -e "$1/mixed" ] || printf 'a.mp3   \r.h.mp3\nb.wav\n\n' > "$1/mixed"
}

seed_api_message() {
  [ -e "$1/key" ] || printf '{"t":"key","code":88,"shift":2,"source":"movie"}' > "$1/key"
  [ -e "$1/fs" ] || printf '{"t":"fs","command":"IDC_FS_PLAY","arg":"1"}' > "$1/fs"
  [ -e "$1/ui" ] || printf '{"t":"ui","control":"known","index":3,"event":"click","value":{"selected":[1]}}' > "$1/ui"
  [ -e "$1/dialog" ] || printf '{"t":"dialog","id":7,"paths":["/a"],"path":""}' > "$1/dialog"
  [ -e "$1/clock" ] || printf '{"advance_ms":1500}' > "$1/clock"
}

for fuzzer in id3 list_file api_message; do
  binary="$build/tests/fuzz/fuzz_$fuzzer"
  [ -x "$binary" ] || { echo "missing $binary (build with -DQUILLON_FUZZ=ON)" >&2; exit 1; }
  dir="$work/fuzz_$fuzzer"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  "seed_$fuzzer" "$dir/corpus"
  echo "== fuzz_$fuzzer for ${seconds}s"
  dict=$root/tests/fuzz/$fuzzer.dict
  dict_arg=
  [ -f "$dict" ] && dict_arg="-dict=$dict"
  if ! "$binary" $dict_arg -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$dir/artifacts/" -print_final_stats=1 "$dir/corpus" 2>"$dir/log"; then
    tail -n 40 "$dir/log" >&2
    echo "fuzz_$fuzzer found a crash: see $dir/artifacts/" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$dir/log" || true
done
