#!/usr/bin/env bash
# The engine end to end on a real sound server: a private PulseAudio with a
# null sink, the engine playing a 1 kHz tone on the left and 1.5 kHz on the
# right on its default output (the server's own stream), and the sink's
# monitor recorded with parecord and checked side by side.
#
# Usage: pulse_e2e.sh <path of the pulse_e2e program>
# Exits 77 (skipped) when the PulseAudio tools are not installed.
set -euo pipefail

program=$1
for tool in pulseaudio pactl parecord; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-pulse-XXXXXX")
# shellcheck source=private_pulse.sh
source "$(dirname "$0")/private_pulse.sh"

recorder_pid=
cleanup() {
  local status=$?
  if [[ -n $recorder_pid ]]; then kill "$recorder_pid" 2>/dev/null || true; fi
  private_pulse_stop "$status"
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

private_pulse_start "$work/pulse"

parecord --device=quillon_sink.monitor --rate=44100 --channels=2 --format=s16le \
  --file-format=wav "$work/recorded.wav" &
recorder_pid=$!
sleep 0.3

"$program" play "$work"

sleep 0.3
kill -INT "$recorder_pid"
wait "$recorder_pid" || true
recorder_pid=

"$program" check "$work/recorded.wav"
