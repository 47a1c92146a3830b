# Sourced: a private PulseAudio server for sound tests and the soak, never the
# user's session server. Defines
#   private_pulse_start <folder>   starts it in <folder> (made if missing) with
#                                  a null sink "quillon_sink" as the default,
#                                  kept live by a silent source looped into it,
#                                  and returns once the sink's latency settled;
#                                  exports the variables its clients need
#   private_pulse_stop [status]    ends it (safe to call twice); with a
#                                  non-zero status, shows the end of its log
#   private_pulse_log              the server's log file
# Callers check for the pulseaudio, pactl and parecord tools first.

private_pulse_pid=
private_pulse_dir=

private_pulse_log() { echo "$private_pulse_dir/daemon.log"; }

private_pulse_start() {
  private_pulse_dir=$1
  mkdir -p "$private_pulse_dir/run/pulse" "$private_pulse_dir/home" "$private_pulse_dir/state"
  export XDG_RUNTIME_DIR=$private_pulse_dir/run PULSE_RUNTIME_PATH=$private_pulse_dir/run/pulse
  export PULSE_STATE_PATH=$private_pulse_dir/state HOME=$private_pulse_dir/home
  export PULSE_SERVER=unix:$private_pulse_dir/run/pulse/native

  # In a session of its own, as a desktop's server runs (a service of the
  # user's): the kernel shares the processor between sessions first and by
  # priority only within one, so a server in the caller's session would
  # share one slice with whatever else the caller starts. (Started from a
  # script, without job control, setsid runs the server itself: the pid is
  # the server's.)
  setsid pulseaudio ${PRIVATE_PULSE_ARGS:-} -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --load="module-native-protocol-unix socket=$private_pulse_dir/run/pulse/native auth-anonymous=1" \
    --load="module-null-sink sink_name=quillon_sink rate=44100 channels=2" \
    >"$private_pulse_dir/daemon.log" 2>&1 &
  private_pulse_pid=$!

  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl info >/dev/null || return 1

  # A bare null sink stalls new streams for a second or two; a silent source
  # looped into it keeps it running.
  pactl load-module module-null-source source_name=quillon_silence rate=44100 channels=2 >/dev/null
  pactl load-module module-loopback source=quillon_silence sink=quillon_sink latency_msec=100 >/dev/null
  pactl set-default-sink quillon_sink

  local latency
  for _ in $(seq 100); do
    latency=$(pactl list sinks | awk '/Name: quillon_sink/ { found = 1 } found && /Latency:/ { print $2; exit }')
    if [[ -n $latency ]] && ((latency < 200000)); then return 0; fi
    sleep 0.1
  done
  echo "the sink's latency did not fall under 200 ms"
  return 1
}

private_pulse_stop() {
  local status=${1:-0}
  if ((status != 0)) && [[ -n $private_pulse_dir && -f $(private_pulse_log) ]]; then
    echo "--- pulseaudio log"
    tail -n 20 "$(private_pulse_log)"
  fi
  if [[ -n $private_pulse_pid ]]; then
    kill "$private_pulse_pid" 2>/dev/null || true
    wait "$private_pulse_pid" 2>/dev/null || true
    private_pulse_pid=
  fi
}
