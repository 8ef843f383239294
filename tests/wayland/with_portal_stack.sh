#!/usr/bin/env bash
# Runs a test program inside a private headless GNOME Wayland desktop: mutter with one
# virtual monitor, PipeWire with WirePlumber, and the desktop portal with its
# GNOME backend (started on demand by the bus), in a private session bus and a private
# system bus, all in a temporary folder. Exits 77 (skipped) when a part is missing.
# Usage: with_portal_stack.sh PROGRAM ARGS...
# STEPQUILL_STACK_MONITOR gives another monitor size (the benchmarks'); the tests' is 1280x800.
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/stack_common.sh"
stack_require mutter pipewire wireplumber dbus-run-session dbus-daemon /usr/libexec/xdg-desktop-portal \
              /usr/libexec/xdg-desktop-portal-gnome
stack_folders GNOME
stack_on_exit='kill $(cat "$base/system_bus.pid" 2>/dev/null) 2>/dev/null'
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
export STEPQUILL_STACK_COMMON="$here/stack_common.sh"
dbus-run-session -- bash -c '
  source "$STEPQUILL_STACK_COMMON"
  # Without animations a window shows at once in its final pixels, so the test knows what
  # the monitor shows.
  gsettings set org.gnome.desktop.interface enable-animations false
  stack_start_pipewire
  mutter --headless --wayland --no-x11 --virtual-monitor "${STEPQUILL_STACK_MONITOR:-1280x800}" >"$STEPQUILL_PORTAL_STACK_LOG/mutter.log" 2>&1 & pids="$pids $!"
  for _ in $(seq 300); do
    [ -S "$XDG_RUNTIME_DIR/wayland-0" ] &&
      gdbus introspect --session -d org.gnome.Mutter.RemoteDesktop -o /org/gnome/Mutter/RemoteDesktop >/dev/null 2>&1 && break
    sleep 0.2
  done
  export WAYLAND_DISPLAY=wayland-0 STEPQUILL_PORTAL_STACK=1
  # The portal and its GNOME backend, started by the bus, show their dialog on mutter.
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE DBUS_SYSTEM_BUS_ADDRESS
  stack_run "$@"' stack "$@"
