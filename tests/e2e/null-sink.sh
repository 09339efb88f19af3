# A private PulseAudio server with one null sink, for the scripts that play into it and record
# its monitor (the end-to-end tests, the live check). Sourced, not run.
#
#   null_sink_world DIR      exports a private HOME, runtime folder and client configuration
#                            below DIR (mode 700), so nothing of the caller's sessions is seen
#                            or touched and no client ever starts a server of its own
#   start_null_sink_server   starts the server (its pid in server_pid), waits until it answers
#                            and makes the null sink the default; returns 1, after printing the
#                            server's log, when it does not come up
#   stop_null_sink_server    stops the server started above, by its pid
#
# The sink runs at 44,100 Hz, s16le, stereo: a recording of its monitor at that format is
# bit-exact.

server_pid=

null_sink_world() {
  export HOME=$1/home
  export XDG_RUNTIME_DIR=$1/runtime
  export XDG_CONFIG_HOME=$HOME/.config
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
  chmod 700 "$HOME" "$XDG_RUNTIME_DIR"
  unset PULSE_SERVER PULSE_SINK DISPLAY WAYLAND_DISPLAY
  printf 'autospawn = no\n' >"$1/client.conf"
  export PULSE_CLIENTCONFIG=$1/client.conf
  # Clients ask the server for a generous buffer: SDL's stream would ask for one 1024-frame
  # period (23 ms), which its audio thread alone can miss on a busy machine. The player's own
  # lateness still shows, as silence wherever its queue of blocks has run dry.
  export PULSE_LATENCY_MSEC=200
  null_sink_log=$1/pulseaudio.log
}

stop_null_sink_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
    server_pid=
  fi
}

start_null_sink_server() {
  pulseaudio --daemonize=no -n --exit-idle-time=-1 --disallow-exit --disallow-module-loading \
    --log-target=file:"$null_sink_log" \
    --load="module-null-sink sink_name=nullsink rate=44100 channels=2 format=s16le norewinds=1" \
    --load="module-native-protocol-unix" &
  server_pid=$!
  for _ in $(seq 100); do
    if pactl info >/dev/null 2>&1; then
      pactl set-default-sink nullsink >/dev/null 2>&1
      return 0
    fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "--- pulseaudio log:" >&2
  cat "$null_sink_log" >&2 2>/dev/null
  stop_null_sink_server
  return 1
}
