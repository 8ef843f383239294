#!/usr/bin/env bash
# Runs a test program inside a private headless GNOME Wayland desktop: mutter with one
# virtual monitor, PipeWire with WirePlumber, and the desktop portal with its
# GNOME backend (started on demand by the bus), in a private session bus and a private
# system bus, all in a temporary folder. Sockets live in that folder's runtime directory,
# so stacks of several test runs never meet. Exits 77 (skipped) when a part is missing.
# Usage: with_portal_stack.sh PROGRAM ARGS...
# STEPQUILL_STACK_MONITOR gives another monitor size (the benchmarks'); the tests' is 1280x800.
set -uo pipefail
for program in mutter pipewire wireplumber dbus-run-session dbus-daemon /usr/libexec/xdg-desktop-portal \
               /usr/libexec/xdg-desktop-portal-gnome; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "skipped: $program is not installed (scripts/setup.sh installs the portal stack)"
    exit 77
  fi
done
base=$(mktemp -d)
trap 'kill $(cat "$base/system_bus.pid" 2>/dev/null) 2>/dev/null; sleep 0.2; rm -rf "$base" 2>/dev/null' EXIT
mkdir -m 700 "$base/run" "$base/home"
export HOME="$base/home" XDG_CONFIG_HOME="$base/home/.config" XDG_DATA_HOME="$base/home/.local/share"
export XDG_RUNTIME_DIR="$base/run" XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
unset DISPLAY WAYLAND_DISPLAY
# gnome's portal backend and mutter look for a system bus; a private one answers.
cat > "$base/system.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$base/system_bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
<allow user="*"/></policy></busconfig>
CONF
dbus-daemon --config-file="$base/system.conf" --fork --print-pid > "$base/system_bus.pid"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$base/system_bus"
export STEPQUILL_PORTAL_STACK_LOG="$base"
dbus-run-session -- bash -c '
  log=$STEPQUILL_PORTAL_STACK_LOG
  # Without animations a window shows at once in its final pixels, so the test knows what
  # the monitor shows.
  gsettings set org.gnome.desktop.interface enable-animations false
  pipewire >"$log/pipewire.log" 2>&1 & pids=$!
  # WirePlumber, which links the streams, gives up when PipeWire is not there yet.
  for _ in $(seq 300); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
  wireplumber >"$log/wireplumber.log" 2>&1 & pids="$pids $!"
  mutter --headless --wayland --no-x11 --virtual-monitor "${STEPQUILL_STACK_MONITOR:-1280x800}" >"$log/mutter.log" 2>&1 & pids="$pids $!"
  for _ in $(seq 300); do
    [ -S "$XDG_RUNTIME_DIR/wayland-0" ] &&
      gdbus introspect --session -d org.gnome.Mutter.RemoteDesktop -o /org/gnome/Mutter/RemoteDesktop >/dev/null 2>&1 && break
    sleep 0.2
  done
  export WAYLAND_DISPLAY=wayland-0 STEPQUILL_PORTAL_STACK=1
  # The portal and its GNOME backend, started by the bus, show their dialog on mutter.
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE DBUS_SYSTEM_BUS_ADDRESS
  "$@"
  status=$?
  if [ $status -ne 0 ]; then tail -n 20 "$log"/*.log; fi
  kill $pids 2>/dev/null
  wait
  exit $status' stack "$@"
