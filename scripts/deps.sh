#!/usr/bin/env bash
# Installs every Debian package Quorvi needs to build and run; with --tests,
# also what only the tests, benchmarks and packaging checks use (the headless
# desktop session, third-party applications, a browser, the fuzzing
# compiler).
# Idempotent and non-interactive: a second run installs nothing.
set -euo pipefail

with_tests=0
for arg in "$@"; do
  case "$arg" in
    --tests) with_tests=1 ;;
    *) echo "deps: unknown argument $arg (use --tests)" >&2; exit 2 ;;
  esac
done

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # Qt 6 and QML
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-window
  qml6-module-qtquick-layouts qml6-module-qtquick-templates qml6-module-qtqml-workerscript
  qml6-module-qt5compat-graphicaleffects qml6-module-qttest qml6-module-qtquick-dialogs
  qcoro-qt6-dev qtkeychain-qt6-dev libsecret-1-dev qt6-svg-dev bootstrap-icons
  # X11, accessibility, speech
  libx11-dev libxtst-dev libxi-dev libxfixes-dev libxcb1-dev libatspi2.0-dev at-spi2-core
  # Wayland sessions: Qt drawing natively, and the primary selection through
  # the data-control protocol
  qt6-wayland wl-clipboard
  libespeak-ng-dev espeak-ng-data libpulse-dev
  # relative dates of the vault's words
  libicu-dev
  # the vault's export as a deck package (a zip)
  libzip-dev
  # server side
  libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libssl-dev libsodium-dev zlib1g-dev
  # the test targets are configured with the build
  libgtest-dev libgmock-dev
  # dictionary data read at run time by the lookup function
  wordnet-base wordnet-sense-index dict-gcide mueller7-dict espeak-ng
  dict-freedict-eng-afr dict-freedict-eng-ara dict-freedict-eng-bul dict-freedict-eng-ces
  dict-freedict-eng-cym dict-freedict-eng-dan dict-freedict-eng-deu dict-freedict-eng-ell
  dict-freedict-eng-fin dict-freedict-eng-fra dict-freedict-eng-gle dict-freedict-eng-hin
  dict-freedict-eng-hrv dict-freedict-eng-hun dict-freedict-eng-ind dict-freedict-eng-ita
  dict-freedict-eng-jpn dict-freedict-eng-lat dict-freedict-eng-lit dict-freedict-eng-nld
  dict-freedict-eng-nor dict-freedict-eng-pol dict-freedict-eng-por dict-freedict-eng-rus
  dict-freedict-eng-spa dict-freedict-eng-srp dict-freedict-eng-swe dict-freedict-eng-swh
  dict-freedict-eng-tur
  dict-freedict-fra-eng dict-freedict-deu-eng dict-freedict-spa-eng dict-freedict-ita-eng
  dict-freedict-por-eng dict-freedict-nld-eng dict-freedict-swe-eng
  # sharpen the choice of translation; the lookup works without them
  dict-freedict-jpn-eng dict-freedict-fin-eng
  dict-freedict-deu-fra dict-freedict-deu-spa dict-freedict-deu-ita dict-freedict-deu-por
  dict-freedict-deu-nld dict-freedict-deu-swe dict-freedict-swe-deu
  dict-freedict-fin-nld dict-freedict-fin-ita dict-freedict-fin-swe dict-freedict-fin-por
  dict-freedict-deu-rus dict-freedict-fra-rus
)

test_packages=(
  # checks, fuzzing and benchmarks
  clang-14 libclang-rt-14-dev clang-format clang-tidy libbenchmark-dev dictd dict
  # the headless desktop session
  xvfb x11-utils x11-xserver-utils xdotool xclip openbox trayer imagemagick dbus-x11 xcompmgr
  gnome-keyring libglib2.0-bin pulseaudio pulseaudio-utils sox curl procps psmisc
  # a desktop portal installed as on users' desktops, which the tests' own
  # session bus must never start
  xdg-desktop-portal
  # third-party applications the selection is read from
  zenity xterm mousepad chromium
  # the headless KDE Plasma session of tests/wayland: KWin and its
  # fake-input protocol for the test's input client
  kwin-wayland plasma-wayland-protocols libwayland-dev
  # the headless sway session of tests/wayland: sway, keys through the
  # virtual-keyboard protocol, screenshots
  sway wtype grim
  # the headless GNOME Shell session of tests/wayland, with Quorvi's Shell
  # extension (its schema compiled by glib-compile-schemas, from
  # libglib2.0-bin above), and gjs to check that both forms of it parse
  gnome-shell gjs
  # compiles a tree built before only once
  ccache
  # packaging checks: the desktop entry, the AppStream metainfo, the .deb
  desktop-file-utils appstream lintian
)
if [ "$with_tests" -eq 1 ]; then
  packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# sway refuses to run as root: the tests run it as this user.
test_user() {
  if [ "$with_tests" -eq 1 ] && [ "$(id -u)" -eq 0 ] && ! id -u quorvitest >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin quorvitest
  fi
}
if [ ${#missing[@]} -eq 0 ]; then
  test_user
  echo "deps: all ${#packages[@]} packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "deps: missing packages (${missing[*]}); run this script as root" >&2
  exit 1
fi
echo "deps: installing ${#missing[@]} packages"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
test_user
echo "deps: done"
