#!/usr/bin/env bash
# Runs a test program inside a private headless KDE Plasma Wayland desktop: KWin with one
# virtual output, PipeWire with WirePlumber, and the desktop portal with its KDE backend
# (started on demand by the bus), in a private session bus, all in a temporary folder.
# KWin runs with its permission checks off, so the test may inject input to answer the
# portal's dialog and take pictures of the output. Exits 77 (skipped) when a part is missing.
# Usage: with_kde_stack.sh PROGRAM ARGS...
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/stack_common.sh"
backend=/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
stack_require kwin_wayland pipewire wireplumber dbus-run-session /usr/libexec/xdg-desktop-portal "$backend"
if [ $# -eq 0 ] || [ ! -x "$1" ]; then
  echo "skipped: the KDE stack tests were not built (plasma-wayland-protocols is not installed)"
  exit 77
fi
stack_folders KDE
# Debian's kwin_wayland carries the file capability cap_sys_resource, which a process
# without it in its bounding set (a container's) may not take: exec fails with EPERM. A
# copy drops the capability; its name stays kwin_wayland, which KWin's platform checks.
mkdir "$base/bin"
cp "$(command -v kwin_wayland)" "$base/bin/kwin_wayland"
export STEPQUILL_STACK_COMMON="$here/stack_common.sh" STEPQUILL_KWIN="$base/bin/kwin_wayland"
dbus-run-session -- bash -c '
  source "$STEPQUILL_STACK_COMMON"
  stack_start_pipewire
  # No window animations, so a window shows at once in its final pixels.
  mkdir -p "$XDG_CONFIG_HOME"
  printf "[KDE]\nAnimationDurationFactor=0\n" > "$XDG_CONFIG_HOME/kdeglobals"
  KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
    "$STEPQUILL_KWIN" --virtual --width 1280 --height 800 --socket wayland-0 --no-lockscreen \
    --no-global-shortcuts --no-kactivities >"$STEPQUILL_PORTAL_STACK_LOG/kwin.log" 2>&1 & pids="$pids $!"
  for _ in $(seq 300); do
    [ -S "$XDG_RUNTIME_DIR/wayland-0" ] &&
      gdbus introspect --session -d org.kde.KWin -o /org/kde/KWin/ScreenShot2 >/dev/null 2>&1 && break
    sleep 0.1
  done
  export WAYLAND_DISPLAY=wayland-0 STEPQUILL_KDE_STACK=1
  # The portal and its KDE backend, started by the bus, show their dialog on KWin. Its Qt
  # Quick dialog draws without OpenGL: Mesa'"'"'s software EGL crashes Qt'"'"'s render thread now and
  # then when the dialog closes.
  export QT_QUICK_BACKEND=software
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE QT_QUICK_BACKEND
  stack_run "$@"
  status=$?
  stack_stop_bus_services
  exit $status' stack "$@"
