#!/usr/bin/env bash
# Checks what Quorvi installs: validates the desktop entry and the AppStream
# metainfo, builds the Debian package with cpack, checks that its
# dependencies cover the data read at run time, and has lintian check it.
# Fails on any validator or lintian error. Usage: scripts/check-packaging.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

echo "packaging: desktop-file-validate"
desktop-file-validate data/org.quorvi.Quorvi.desktop
echo "packaging: appstreamcli validate --no-net"
appstreamcli validate --no-net --no-color data/org.quorvi.Quorvi.metainfo.xml

echo "packaging: cpack -G DEB"
cmake --build "$build" --target quorvi quorvi-server quorvi_data quorvi_debian_changelog >/dev/null
rm -f "$build"/quorvi_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/quorvi_*_*.deb)
deb=${debs[0]}
echo "packaging: built $deb"

# The packages a control field names, one per line, without versions.
field() { dpkg-deb -f "$deb" "$1" | tr ',' '\n' | sed 's/^ *//; s/ .*//'; }
# Fails naming the packages of $2 that the field $1 leaves out.
require() {
  local named missing=()
  named=$(field "$1")
  for package in $2; do
    grep -qx -- "$package" <<<"$named" || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "packaging: the package's $1 leave out: ${missing[*]}" >&2
    exit 1
  fi
}

# Run-time data and the libraries dpkg-shlibdeps should have found. The
# dictionary packages are read from deps.sh, so the two lists cannot drift;
# of its speech packages the server reads only the data (the library comes
# through shlibdeps).
wanted=$(sed -n '/# dictionary data read at run time/,/# sharpen the choice/p' scripts/deps.sh | grep -v '#' |
  tr ' ' '\n' | grep -v '^espeak-ng$' | grep . || true)
recommended=$(sed -n '/# sharpen the choice/,/^)/p' scripts/deps.sh | grep -v '#' | tr -d ')' | tr ' ' '\n' |
  grep . || true)
wanted+="
espeak-ng-data libqt6svg6 qml6-module-qtquick qml6-module-qtqml-workerscript
qml6-module-qt5compat-graphicaleffects libqt6core6 libqt6widgets6 libqt6dbus6 libespeak-ng1 libsodium23"
require Depends "$wanted"
require Recommends "$recommended"
echo "packaging: depends on $(field Depends | wc -l) packages, recommends $(field Recommends | wc -l)"

echo "packaging: lintian"
lintian --fail-on error --info "$deb"
echo "packaging: passed"
