#!/bin/sh
# Runs the fuzzers. Two modes:
#
#   tests/fuzz/run.sh [BUILD_DIR]          (make test)
#     For each fuzzer: replays its seeds and every input checked in under
#     tests/fuzz/corpus/<fuzzer>/ (each one failed once and has its fix), then
#     fuzzes for a fixed number of runs from a fixed seed, starting from a
#     fresh copy of that corpus. The same tree always gets the same verdict.
#
#   tests/fuzz/run.sh --explore [BUILD_DIR [SECONDS_EACH]]   (make fuzz)
#     Fuzzes each target for SECONDS_EACH (default $FUZZ_SECONDS, else 60)
#     with a fresh random seed, keeping its growing corpus under
#     BUILD_DIR/fuzz-work/<fuzzer>/corpus across runs. An input that fails is
#     left under BUILD_DIR/fuzz-work/<fuzzer>/artifacts/: fix the fault, then
#     check the input in under tests/fuzz/corpus/<fuzzer>/ with the fix.
#
# BUILD_DIR (default build-fuzz in the repository) is configured with clang and
# -DQUILLON_FUZZ=ON and the fuzzers are built there first. FUZZ_RUNS sets the
# number of runs of the fixed-seed step (default 40000 per fuzzer).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
mode=replay
if [ "${1:-}" = "--explore" ]; then
  mode=explore
  shift
fi
build=${1:-$root/build-fuzz}
seconds=${2:-${FUZZ_SECONDS:-60}}
runs=${FUZZ_RUNS:-40000}
seed=${FUZZ_SEED:-1}
work="$build/fuzz-work"
fuzzers="id3 list_file api_message"

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLON_FUZZ=ON -DQUILLON_BENCH=OFF >/dev/null
else
  # An existing build folder may predate a new fuzzer: regenerate first.
  cmake "$build" >/dev/null
fi
targets=
for fuzzer in $fuzzers; do targets="$targets fuzz_$fuzzer"; done
cmake --build "$build" -j"${JOBS:-2}" --target $targets >/dev/null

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

for fuzzer in $fuzzers; do
  binary="$build/tests/fuzz/fuzz_$fuzzer"
  [ -x "$binary" ] || { echo "missing $binary (build with -DQUILLON_FUZZ=ON)" >&2; exit 1; }
  dir="$work/fuzz_$fuzzer"
  checked_in="$root/tests/fuzz/corpus/fuzz_$fuzzer"
  mkdir -p "$dir/artifacts"
  dict=$root/tests/fuzz/$fuzzer.dict
  dict_arg=
  [ -f "$dict" ] && dict_arg="-dict=$dict"
  common="-timeout=10 -rss_limit_mb=2048 -artifact_prefix=$dir/artifacts/ -print_final_stats=1"

  if [ "$mode" = explore ]; then
    mkdir -p "$dir/corpus"
    "seed_$fuzzer" "$dir/corpus"
    [ -d "$checked_in" ] && cp -n "$checked_in"/* "$dir/corpus/" 2>/dev/null || true
    echo "== fuzz_$fuzzer for ${seconds}s, random seed"
    # shellcheck disable=SC2086
    if ! "$binary" $dict_arg -max_total_time="$seconds" $common "$dir/corpus" 2>"$dir/log"; then
      tail -n 40 "$dir/log" >&2
      echo "fuzz_$fuzzer found a crash: see $dir/artifacts/; check the input in under tests/fuzz/corpus/fuzz_$fuzzer/ with its fix" >&2
      exit 1
    fi
    grep -E '^stat::number_of_executed_units' "$dir/log" || true
    continue
  fi

  # Replay, then a fixed-seed run from a fresh corpus made of the same inputs.
  # A fixed seed alone does not replay the same inputs: libFuzzer rereads the
  # corpus folder on a timer (-reload), its entropic schedule weighs inputs by
  # what the run has seen so far in wall-clock order, and compared values
  # include addresses that move with address space randomisation. Without
  # those three, the same tree runs the same inputs every time.
  fixed="-reload=0 -entropic=0"
  norandom=
  command -v setarch >/dev/null && norandom="setarch $(uname -m) -R"
  fresh="$dir/replay"
  rm -rf "$fresh"
  mkdir -p "$fresh"
  "seed_$fuzzer" "$fresh"
  [ -d "$checked_in" ] && cp "$checked_in"/* "$fresh/" 2>/dev/null || true
  count=$(find "$fresh" -type f | wc -l)
  echo "== fuzz_$fuzzer: replay of $count inputs, then $runs runs from seed $seed"
  # shellcheck disable=SC2086
  if ! $norandom "$binary" $dict_arg -runs=0 $fixed $common "$fresh" 2>"$dir/log"; then
    tail -n 40 "$dir/log" >&2
    echo "fuzz_$fuzzer fails on a known input: see $dir/artifacts/" >&2
    exit 1
  fi
  # shellcheck disable=SC2086
  if ! $norandom "$binary" $dict_arg -seed="$seed" -runs="$runs" $fixed $common "$fresh" 2>"$dir/log"; then
    tail -n 40 "$dir/log" >&2
    echo "fuzz_$fuzzer found a crash from seed $seed: see $dir/artifacts/" >&2
    exit 1
  fi
  grep -E 'DONE' "$dir/log" || true
done
