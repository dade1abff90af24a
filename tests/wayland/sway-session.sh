#!/usr/bin/env bash
# Runs one command against a private headless sway:
#   tests/wayland/sway-session.sh COMMAND [ARGS...]
# sway refuses to run as root: as root it runs as the unprivileged user
# quorvitest (made by scripts/deps.sh --tests). The command gets
# WAYLAND_DISPLAY (an absolute path), SWAYSOCK, and Qt and GTK set to draw on
# Wayland; the session bus and accessibility bus are the caller's. Exits
# with the command's status.
set -uo pipefail

runtime=$(mktemp -d "${TMPDIR:-/tmp}/quorvi-sway.XXXXXX")
user_run=()
if [ "$(id -u)" = 0 ]; then
  chown quorvitest "$runtime" || exit 1
  user_run=(runuser -u quorvitest --)
fi
chmod 700 "$runtime"
cat >"$runtime/config" <<'CONF'
output HEADLESS-1 mode 1280x800 position 0 0
xwayland disable
focus_follows_mouse no
CONF
chmod 644 "$runtime/config"

"${user_run[@]}" env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" SWAYSOCK="$runtime/sway.sock" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 \
  sway --config "$runtime/config" >"$runtime/sway.log" 2>&1 &
sway_pid=$!
keyboard_pid=""

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  kill -TERM "$keyboard_pid" 2>/dev/null
  kill -TERM "$sway_pid" 2>/dev/null
  for _ in $(seq 1 30); do kill -0 "$sway_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$sway_pid" 2>/dev/null
  [ "$status" -ne 0 ] && [ -s "$runtime/sway.log" ] && tail -n 20 "$runtime/sway.log" >&2
  rm -rf "$runtime"
  exit "$status"
}
trap cleanup EXIT INT TERM

for _ in $(seq 1 100); do
  display=$(find "$runtime" -maxdepth 1 -name 'wayland-*' ! -name '*.lock' -print -quit 2>/dev/null)
  [ -S "$runtime/sway.sock" ] && [ -n "$display" ] && break
  kill -0 "$sway_pid" 2>/dev/null || { echo "sway-session: sway did not start" >&2; exit 1; }
  sleep 0.05
done
[ -S "$runtime/sway.sock" ] || { echo "sway-session: sway's socket did not appear" >&2; exit 1; }

export WAYLAND_DISPLAY="$display" SWAYSOCK="$runtime/sway.sock"
# A headless seat has no keyboard, and a window never gets the keyboard
# focus (nor tells the accessibility bus of one) on a seat without one: a
# virtual keyboard stays plugged in for the session.
wtype -s 86400000 &
keyboard_pid=$!
export QT_QPA_PLATFORM=wayland GDK_BACKEND=wayland XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
unset DISPLAY
"$@"
