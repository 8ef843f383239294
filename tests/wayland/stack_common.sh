# The pieces every private test desktop shares, sourced by with_portal_stack.sh (GNOME)
# and with_kde_stack.sh: a temporary folder with the runtime directory and a home, and
# PipeWire with WirePlumber. Sockets live in that folder's runtime directory, so stacks of
# several test runs never meet.

# Exits 77 (skipped) naming the first program that is not installed.
stack_require() {
  for program in "$@"; do
    if ! command -v "$program" >/dev/null 2>&1; then
      echo "skipped: $program is not installed (scripts/setup.sh installs the desktop test stacks)"
      exit 77
    fi
  done
}

# Makes the temporary folder ($base, removed on exit along with what stack_on_exit names)
# and points the desktop's folders into it. $1: the desktop's name for XDG_CURRENT_DESKTOP.
stack_folders() {
  base=$(mktemp -d)
  trap 'eval "${stack_on_exit:-}"; sleep 0.2; rm -rf "$base" 2>/dev/null' EXIT
  mkdir -m 700 "$base/run" "$base/home"
  export HOME="$base/home" XDG_CONFIG_HOME="$base/home/.config" XDG_DATA_HOME="$base/home/.local/share"
  export XDG_RUNTIME_DIR="$base/run" XDG_CURRENT_DESKTOP="$1" XDG_SESSION_TYPE=wayland
  export STEPQUILL_PORTAL_STACK_LOG="$base"
  unset DISPLAY WAYLAND_DISPLAY
}

# Inside the private session bus: PipeWire, then WirePlumber, which links the streams and
# gives up when PipeWire is not there yet. Adds their ids to $pids.
stack_start_pipewire() {
  pipewire >"$STEPQUILL_PORTAL_STACK_LOG/pipewire.log" 2>&1 & pids="${pids:-} $!"
  for _ in $(seq 300); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
  wireplumber >"$STEPQUILL_PORTAL_STACK_LOG/wireplumber.log" 2>&1 & pids="$pids $!"
}

# Runs the test program, shows the stack's logs when it failed, and stops the stack.
stack_run() {
  "$@"
  local status=$?
  if [ $status -ne 0 ]; then tail -n 20 "$STEPQUILL_PORTAL_STACK_LOG"/*.log; fi
  kill $pids 2>/dev/null
  wait
  return $status
}

# Ends the services the private session bus started on demand (the portals and what they
# asked for), each by the process id the bus gives for its connection: some, such as the
# KDE portal waiting on a notification service that never comes, would outlive the bus
# by half a minute and keep the test's output open.
stack_stop_bus_services() {
  local name pid
  for name in $(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
                  -m org.freedesktop.DBus.ListNames 2>/dev/null | grep -o ":1\.[0-9]*"); do
    pid=$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
            -m org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null | grep -o "[0-9][0-9]*" | tail -n 1)
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
  done
}
