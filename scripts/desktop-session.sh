#!/usr/bin/env bash
# Runs one command inside a private headless desktop session:
#   scripts/desktop-session.sh COMMAND [ARGS...]
# The session is an X server (Xvfb), a session D-Bus that starts none of the
# machine's other daemons on demand, the accessibility bus
# with its registry (accessibility switched on), a window manager (openbox),
# a tray host (trayer) and a sound server (PulseAudio) whose default sink is a
# null sink. Everything lives in a private runtime directory; on exit only the
# processes started here are stopped. Exits with the command's status.
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

runtime=$(mktemp -d "${TMPDIR:-/tmp}/quorvi-session.XXXXXX")
chmod 700 "$runtime"
pids=()
registry_pid=""
log="$runtime/session.log"

note() { echo "desktop-session: $*" >&2; }

alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  # PID 1 here may not reap: a zombie is as good as gone.
  [[ -n "$state" && "$state" != Z* ]]
}

stop_pid() {
  local pid=$1 i
  alive "$pid" || return 0
  # Children first (e.g. the accessibility bus launcher's dbus-daemon).
  local kids
  kids=$(ps -o pid= --ppid "$pid" 2>/dev/null || true)
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 1 30); do
    alive "$pid" || break
    sleep 0.1
  done
  alive "$pid" && kill -KILL "$pid" 2>/dev/null
  for k in $kids; do
    alive "$k" && kill -TERM "$k" 2>/dev/null
  done
  return 0
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  [ -n "$registry_pid" ] && stop_pid "$registry_pid"
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    stop_pid "${pids[$i]}"
  done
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
  note "timed out waiting for $what (log: $log)"
  cat "$log" >&2
  return 1
}

export XDG_RUNTIME_DIR="$runtime"
export XDG_CONFIG_HOME="$runtime/config"
mkdir -p "$XDG_CONFIG_HOME"
unset WAYLAND_DISPLAY SESSION_MANAGER

# X server on a free display number. A display number freed a moment ago by
# another session can make one start fail, so try a few times.
display=""
for attempt in 1 2 3; do
  [ -n "$display" ] && break
  exec {dfd}<> <(:)
  Xvfb -displayfd "$dfd" -screen 0 1280x800x24 -nolisten tcp -noreset >>"$log" 2>&1 &
  xvfb=$!
  pids+=($xvfb)
  for ((i = 0; i < 200; i++)); do
    if read -r -t 0.05 -u "$dfd" display 2>/dev/null && [ -n "$display" ]; then break; fi
    kill -0 "$xvfb" 2>/dev/null || break
  done
  exec {dfd}<&-
done
if [ -z "$display" ]; then
  note "Xvfb did not start"
  cat "$log" >&2
  exit 1
fi
export DISPLAY=":$display"

# Session bus. Its own configuration: only the services named here can be
# started on demand, so a desktop portal, a notification daemon or any other
# daemon installed on the machine never joins the tests' session.
mkdir -p "$runtime/services"
for service in org.a11y.Bus ca.desrt.dconf org.freedesktop.secrets org.gnome.keyring \
  org.gnome.keyring.PrivatePrompter org.gnome.keyring.SystemPrompter; do
  file=/usr/share/dbus-1/services/$service.service
  [ -e "$file" ] && ln -s "$file" "$runtime/services/"
done
cat >"$runtime/session.conf" <<EOF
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
EOF
dbus-daemon --config-file="$runtime/session.conf" --nofork --nopidfile >>"$log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
wait_for 30 "the session bus" gdbus call --session --dest org.freedesktop.DBus \
  --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetId || exit 1

# Accessibility bus, switched on.
/usr/libexec/at-spi-bus-launcher --launch-immediately >>"$log" 2>&1 &
pids+=($!)
wait_for 30 "the accessibility bus" gdbus call --session --dest org.a11y.Bus \
  --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress || exit 1
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null
a11y_address=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.a11y.Bus.GetAddress | sed -E "s/^\('(.*)',\)$/\1/")
registry_pid_of() {
  gdbus call --address "$a11y_address" --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.a11y.atspi.Registry 2>/dev/null |
    sed -E 's/^\(uint32 ([0-9]+),\)$/\1/'
}
# The registry is started on demand by the accessibility bus; start it now so
# its process id is known and it can be stopped with the rest.
gdbus call --address "$a11y_address" --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.StartServiceByName org.a11y.atspi.Registry 0 >/dev/null 2>&1
registry_pid=$(registry_pid_of)

# Sound server with a null sink as the default output.
mkdir -p "$runtime/pulse"
export PULSE_STATE_PATH="$runtime/pulse"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
  --log-target=stderr --log-level=error \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$runtime/pulse/native" \
  -L "module-null-sink sink_name=quorvi_null rate=44100 channels=2" \
  -L "module-always-sink" >>"$log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$runtime/pulse/native"
export PULSE_COOKIE="$runtime/pulse/cookie"
wait_for 30 "the sound server" pactl info || exit 1
pactl set-default-sink quorvi_null >/dev/null

# Window manager; the tray host only after it has finished starting, or the
# tray stays unmanaged.
# Its own configuration without the desktop's menus: a right click on the
# root window would open a menu that grabs the keyboard and the pointer, and
# every later test's input would go to it.
sed '/<context name="Root">/,/<\/context>/{/<mousebind/,/<\/mousebind>/d}' \
  /etc/xdg/openbox/rc.xml >"$runtime/openbox-rc.xml"
openbox --sm-disable --config-file "$runtime/openbox-rc.xml" \
  --startup "touch $runtime/openbox-ready" >>"$log" 2>&1 &
pids+=($!)
wait_for 30 "the window manager" test -e "$runtime/openbox-ready" || exit 1
trayer --edge top --align right --widthtype pixel --width 120 --height 24 \
  --SetDockType true --SetPartialStrut true >>"$log" 2>&1 &
pids+=($!)
wait_for 30 "the tray host" sh -c "xprop -root _NET_WORKAREA | grep -q ', 24, '" || exit 1

# In the background, so that a signal to this script is handled at once: the
# command is stopped first, then the session. Standard input stays the
# caller's.
"$@" <&0 &
command_pid=$!
trap 'kill -TERM "$command_pid" 2>/dev/null; wait "$command_pid"; exit 143' TERM
trap 'kill -INT "$command_pid" 2>/dev/null; wait "$command_pid"; exit 130' INT
wait "$command_pid"
