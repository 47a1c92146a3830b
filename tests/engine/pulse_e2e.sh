#!/usr/bin/env bash
# The engine end to end on a real sound server: a private PulseAudio with a
# null sink, the engine playing a 1 kHz tone on the left and 1.5 kHz on the
# right through PortAudio's default ALSA device, and the sink's monitor
# recorded with parecord and checked side by side.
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
mkdir -p "$work/run/pulse" "$work/home" "$work/state"
# A server and clients of its own: never the user's session server.
export XDG_RUNTIME_DIR=$work/run PULSE_RUNTIME_PATH=$work/run/pulse
export PULSE_STATE_PATH=$work/state HOME=$work/home
export PULSE_SERVER=unix:$work/run/pulse/native

daemon_pid=
recorder_pid=
cleanup() {
  local status=$?
  if [[ -n $recorder_pid ]]; then kill "$recorder_pid" 2>/dev/null || true; fi
  if [[ -n $daemon_pid ]]; then
    kill "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
  fi
  if ((status != 0)) && [[ -f $work/daemon.log ]]; then
    echo "--- pulseaudio log"
    tail -n 20 "$work/daemon.log"
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --load="module-native-protocol-unix socket=$work/run/pulse/native auth-anonymous=1" \
  --load="module-null-sink sink_name=quillon_sink rate=44100 channels=2" \
  >"$work/daemon.log" 2>&1 &
daemon_pid=$!

for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
pactl info >/dev/null

# A bare null sink stalls new streams for a second or two; a silent source
# looped into it keeps it running.
pactl load-module module-null-source source_name=quillon_silence rate=44100 channels=2 >/dev/null
pactl load-module module-loopback source=quillon_silence sink=quillon_sink latency_msec=100 >/dev/null
pactl set-default-sink quillon_sink

sink_latency_us() {
  pactl list sinks | awk '/Name: quillon_sink/ { found = 1 } found && /Latency:/ { print $2; exit }'
}
settled=
for _ in $(seq 100); do
  latency=$(sink_latency_us)
  if [[ -n $latency ]] && ((latency < 200000)); then
    settled=1
    break
  fi
  sleep 0.1
done
if [[ -z $settled ]]; then
  echo "the sink's latency did not fall under 200 ms"
  exit 1
fi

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
