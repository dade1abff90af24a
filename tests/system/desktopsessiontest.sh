#!/usr/bin/env bash
# Checks the headless session script: what runs inside it sees a complete
# session, the command's status comes back, everything the script started is
# gone afterwards, and nothing else was touched.
set -uo pipefail
script=${1:?path to desktop-session.sh}
work=$(mktemp -d)
trap 'kill "$bystander" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

gone() { # a process that no longer runs (zombies count as gone)
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 0
  [[ -z "$state" || "$state" == Z* ]]
}

# A process of ours that the session must leave alone.
sleep 300 &
bystander=$!

"$script" bash -c '
  set -e
  out=$1
  echo "$DISPLAY" > "$out/display"
  echo "$XDG_RUNTIME_DIR" > "$out/runtime"
  xdpyinfo >/dev/null
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"
  xprop -root _NET_WORKAREA | grep -q ", 24, "
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Get org.a11y.Status IsEnabled | grep -q true
  pactl info | grep -q "Default Sink: quorvi_null"
  # Every process of the session: the script'"'"'s children and the
  # accessibility registry it asked for.
  ps -o pid= --ppid "$PPID" > "$out/pids"
  a11y=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress |
    sed -E "s/^\(.(.*).,\)$/\1/")
  gdbus call --address "$a11y" --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.a11y.atspi.Registry |
    sed -E "s/^\(uint32 ([0-9]+),\)$/\1/" >> "$out/pids"
  exit 7
' _ "$work"
status=$?
[ "$status" -eq 7 ] || fail "exit status $status, expected the command's 7"
[ -s "$work/display" ] || fail "the command did not run with a display"
[ ! -e "$(cat "$work/runtime")" ] || fail "runtime directory left behind"
for pid in $(cat "$work/pids"); do
  for _ in $(seq 1 50); do gone "$pid" && break; sleep 0.1; done
  gone "$pid" || fail "process $pid ($(ps -o comm= -p "$pid")) outlived the session"
done
gone "$bystander" && fail "a process the session did not start was stopped"

# A command that cannot run gives its status too.
"$script" /nonexistent/command 2>/dev/null
status=$?
[ "$status" -eq 127 ] || fail "missing command gave $status, expected 127"
# Standard input reaches the command.
[ "$(echo through | "$script" cat)" = through ] || fail "standard input did not reach the command"

# Stopping the script stops the command and the session at once.
"$script" bash -c 'echo "$XDG_RUNTIME_DIR" > "$1/runtime2"; ps -o pid= --ppid "$PPID" > "$1/pids2"; exec sleep 300' _ "$work" &
session=$!
for _ in $(seq 1 1200); do [ -s "$work/pids2" ] && break; sleep 0.05; done
[ -s "$work/pids2" ] || fail "second session did not start"
kill -TERM "$session"
wait "$session"
status=$?
[ "$status" -eq 143 ] || fail "stopped session gave $status, expected 143"
for pid in $(cat "$work/pids2"); do
  for _ in $(seq 1 50); do gone "$pid" && break; sleep 0.1; done
  gone "$pid" || fail "process $pid ($(ps -o comm= -p "$pid")) outlived the stopped session"
done
[ ! -e "$(cat "$work/runtime2")" ] || fail "runtime directory left behind after a stop"
echo "desktop session: ok"
