#!/usr/bin/env bash
# Runs one command inside a private headless KWin session:
#   tests/wayland/kwin-session.sh COMMAND [ARGS...]
# The session is a private runtime directory, a session D-Bus that starts
# none of the machine's daemons on demand, and kwin_wayland on a virtual
# output (1280x800) with its Wayland socket there. The command gets
# WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR and
# QUORVI_KWIN_PID (to read KWin's log: QUORVI_KWIN_LOG). On exit only the
# processes started here are stopped. Exits with the command's status.
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

runtime=$(mktemp -d "${TMPDIR:-/tmp}/quorvi-kwin.XXXXXX")
chmod 700 "$runtime"
pids=()
log="$runtime/session.log"
note() { echo "kwin-session: $*" >&2; }

stop_pid() {
  local pid=$1 i
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null
  for i in $(seq 1 30); do
    kill -0 "$pid" 2>/dev/null || return 0
    [[ $(ps -o stat= -p "$pid" 2>/dev/null) == Z* ]] && return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  return 0
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    stop_pid "${pids[$i]}"
  done
  if [ "$status" -ne 0 ] && [ -s "$log" ]; then
    note "the session's log:"
    tail -n 40 "$log" >&2
  fi
  rm -rf "$runtime"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() { # wait_for SECONDS DESCRIPTION COMMAND...
  local limit=$1 what=$2 i
  shift 2
  for ((i = 0; i < limit * 20; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  note "timed out waiting for $what"
  return 1
}

export XDG_RUNTIME_DIR="$runtime"
export XDG_CONFIG_HOME="$runtime/config"
export XDG_DATA_HOME="$runtime/data"
export XDG_CACHE_HOME="$runtime/cache"
export XDG_CURRENT_DESKTOP=KDE
export XDG_SESSION_TYPE=wayland
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
unset DISPLAY WAYLAND_DISPLAY SESSION_MANAGER QT_QPA_PLATFORM GDK_BACKEND

# Session bus of its own: only the accessibility bus and the settings store
# (where the accessibility switch is kept) can be started on demand, so
# neither the machine's portals nor a running Quorvi join it.
mkdir -p "$runtime/services"
for service in org.a11y.Bus ca.desrt.dconf; do
  [ -e "/usr/share/dbus-1/services/$service.service" ] &&
    ln -s "/usr/share/dbus-1/services/$service.service" "$runtime/services/"
done
cat >"$runtime/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$runtime/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$runtime/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$runtime/session.conf" --nofork --nopidfile >>"$log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
wait_for 30 "the session bus" gdbus call --session --dest org.freedesktop.DBus \
  --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetId || exit 1

# Accessibility on, as a desktop with a screen reader (or Quorvi's own
# switch) leaves it: applications started from here publish their text.
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null 2>&1 ||
  note "the accessibility bus cannot be switched on"

# The installed kwin_wayland carries a file capability (CAP_SYS_RESOURCE) a
# container cannot grant, so exec fails there; a plain copy runs. KWin finds
# its plugins by its own name, so the copy keeps it.
kwin=$(command -v kwin_wayland) || { note "kwin_wayland is not installed"; exit 1; }
mkdir -p "$runtime/bin"
cp "$kwin" "$runtime/bin/kwin_wayland"
socket=wayland-quorvi
KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
  "$runtime/bin/kwin_wayland" --virtual --width 1280 --height 800 --socket "$socket" \
  --no-lockscreen >>"$log" 2>&1 &
kwin_pid=$!
pids+=($kwin_pid)
wait_for 30 "KWin's scripting service" gdbus call --session --dest org.kde.KWin \
  --object-path /Scripting --method org.freedesktop.DBus.Peer.Ping || exit 1
[ -S "$runtime/$socket" ] || { note "KWin has no socket $socket"; exit 1; }
export WAYLAND_DISPLAY=$socket
export QUORVI_KWIN_PID=$kwin_pid
export QUORVI_KWIN_LOG=$log
dbus-update-activation-environment WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP >/dev/null 2>&1

"$@"
