#!/usr/bin/env bash
# Runs one command inside a private headless GNOME Shell session:
#   tests/wayland/gnome-session.sh COMMAND [ARGS...]
# The session is a private runtime directory and private XDG directories, a
# session D-Bus that starts none of the machine's daemons on demand, a
# system D-Bus of its own (the Shell gives up without one where logind's
# seats exist), Quorvi's Shell extension installed from the source tree and
# enabled before the Shell starts (an extension installed later is unknown
# until the next login), and gnome-shell on a virtual monitor (1280x800),
# its overview closed. The command gets WAYLAND_DISPLAY,
# DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR and QUORVI_GNOME_LOG (the
# Shell's log). On exit only the processes started here are stopped. Exits
# with the command's status.
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

runtime=$(mktemp -d "${TMPDIR:-/tmp}/quorvi-gnome.XXXXXX")
chmod 700 "$runtime"
pids=()
log="$runtime/session.log"
note() { echo "gnome-session: $*" >&2; }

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
export XDG_CURRENT_DESKTOP=GNOME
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
sed -e 's|<type>session</type>|<type>system</type>|' -e "s|$runtime/bus|$runtime/system_bus|" \
  -e "s|<servicedir>$runtime/services</servicedir>||" "$runtime/session.conf" >"$runtime/system.conf"
dbus-daemon --config-file="$runtime/system.conf" --nofork --nopidfile >>"$log" 2>&1 &
pids+=($!)
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$runtime/system_bus"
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

# The extension, from the source tree, with its schema compiled as the
# build does; enabled, and user extensions allowed, in the Shell's settings.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
uuid=quorvi@quorvi.org
extension="$XDG_DATA_HOME/gnome-shell/extensions/$uuid"
mkdir -p "$(dirname "$extension")"
cp -r "$here/../../data/gnome-shell/$uuid" "$extension"
glib-compile-schemas --strict "$extension/schemas" || exit 1
gsettings set org.gnome.shell enabled-extensions "['$uuid']"
gsettings set org.gnome.shell disable-user-extensions false
gsettings set org.gnome.shell welcome-dialog-last-shown-version "'999'" 2>/dev/null
gsettings set org.gnome.desktop.interface toolkit-accessibility true

display=wayland-quorvi
gnome-shell --headless --wayland --no-x11 --virtual-monitor 1280x800 --wayland-display "$display" \
  >>"$log" 2>&1 &
pids+=($!)
wait_for 30 "the extension on the session bus" gdbus call --session --dest org.quorvi.Quorvi.Shell \
  --object-path /org/quorvi/Quorvi/Shell --method org.freedesktop.DBus.Peer.Ping || exit 1
[ -S "$runtime/$display" ] || { note "the Shell has no socket $display"; exit 1; }

# The Shell opens its overview a moment after it starts, and keeps it open
# until the user leaves it; meanwhile no window has the focus.
overview() {
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive | grep -q "$1"
}
wait_for 5 "the overview to open" overview true
gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
  --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' >/dev/null
wait_for 5 "the overview to close" overview false || exit 1

export WAYLAND_DISPLAY=$display
export QUORVI_GNOME_LOG=$log
export QT_QPA_PLATFORM=wayland GDK_BACKEND=wayland
dbus-update-activation-environment WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP >/dev/null 2>&1

"$@"
