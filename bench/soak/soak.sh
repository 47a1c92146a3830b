#!/usr/bin/env bash
# The soak: does the sound hold on a busy machine? For each Buffer_Frames
# setting in SOAK_FRAMES, a private PulseAudio (as the sound test runs it),
# one core kept busy by a spinning process, and bench/soak/soak.mjs playing
# both decks for SOAK_SECONDS under the page's simulated load while the
# sink's monitor is recorded. Prints a table of the stream's output latency
# as the server reports it, engine underruns, server underruns, silent 5 ms
# windows and discontinuities, kept in bench/results/soak.txt.
#
# The server and the spinning process each run in a session of their own, as
# a desktop's sound server and another program do: the kernel shares the
# processor between sessions (automatic session groups) before it looks at
# priorities. Measured side by side at a load average of 6: a server sharing
# our session with the spinner kept a request waiting 10 ms or more (twice
# its period) about 170 times a minute and ran dry 1 to 5 times; in a
# session of its own, 10 to 20 times and never. Every dropout measured so far
# was the server's (a run with silent windows or discontinuities always had
# server underruns); the recorder, at real time with 100 ms of latency, lost
# nothing.
#
# Usage: soak.sh [build folder]   (SOAK_SECONDS=60, SOAK_FRAMES="128 256 384 440",
#                                  SOAK_LOAD=1 cores to load, 0 for none,
#                                  SOAK_SERVER_RT=1 to raise the server's main
#                                  thread to real time as well)
# A benchmark, not a test: its figures depend on what else the machine does.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
SOAK_SECONDS=${SOAK_SECONDS:-60}
SOAK_FRAMES=${SOAK_FRAMES:-128 256 384 440}
SOAK_LOAD=${SOAK_LOAD:-1}
SOAK_SERVER_RT=${SOAK_SERVER_RT:-0}
for tool in pulseaudio pactl parecord chrt node; do
  if ! command -v "$tool" >/dev/null; then
    echo "soak: $tool is not installed"
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-soak-XXXXXX")
# shellcheck source=../../tests/engine/private_pulse.sh
source tests/engine/private_pulse.sh
loaders=()
stop_load() {
  for pid in "${loaders[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${loaders[@]}"; do wait "$pid" 2>/dev/null || true; done
  loaders=()
}
cleanup() {
  local status=$?
  stop_load
  private_pulse_stop "$status"
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

mkdir -p bench/results
out=bench/results/soak.txt
{
  echo "soak: ${SOAK_SECONDS} s a setting, ${SOAK_LOAD} core(s) loaded, server main thread real-time: ${SOAK_SERVER_RT}, $(nproc) cores, $(date -u +%Y-%m-%dT%H:%MZ)"
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  echo "| Buffer_Frames | latency ms (mean, max) | device | engine underruns | server underruns | silent 5 ms windows | discontinuities | peak |"
  echo "|---|---|---|---|---|---|---|---|"
} | tee "$out"

status=0
for frames in $SOAK_FRAMES; do
  # A fresh server for each setting: nothing of the previous run carries over.
  private_pulse_start "$work/pulse-$frames"
  # The server's main thread passes every request for sound to the client
  # and every block back to the sink's thread; it runs at normal priority
  # on desktops. Raising it shows how much of a dropout is its doing.
  if ((SOAK_SERVER_RT)); then chrt -f -p 4 "$private_pulse_pid"; fi
  if [[ $frames == "${SOAK_FRAMES%% *}" ]]; then
    echo "server threads (policy, priority): $(ps -L -o cls=,rtprio= -p "$private_pulse_pid" | sort | uniq -c | tr -s ' ' | paste -sd, -)" >&2
  fi
  for _ in $(seq "$SOAK_LOAD"); do
    # Another program's load, in its own session (see the top).
    setsid bash -c 'while :; do :; done' &
    loaders+=($!)
  done
  if line=$(QUILLON_BIN="$BUILD/quillon" SOAK_SECONDS=$SOAK_SECONDS SOAK_FRAMES=$frames \
      SOAK_WORK=$work node --experimental-websocket bench/soak/soak.mjs | tail -n 1); then
    node -e '
      const r = JSON.parse(process.argv[1]);
      const ok = r.stillPlaying ? "" : " (a deck stopped)";
      console.log(`| ${r.frames} | ${r.latencyMs}, ${r.latencyMaxMs} | ${r.device} | ${r.engineUnderruns} | ${r.serverUnderruns} | ` +
        `${r.silentWindows} | ${r.discontinuities} | ${r.peak}${ok} |`);' "$line" | tee -a "$out"
  else
    echo "| $frames | | | run failed | | | | |" | tee -a "$out"
    status=1
  fi
  stop_load
  private_pulse_stop
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out"
exit $status
