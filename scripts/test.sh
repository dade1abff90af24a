#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: a formatting check,
# the tests that need optimised code and the packaging checks on a release
# build, every other test (the desktop ones in a headless session) on a build
# with AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets
# over their seeds and earlier finds (scripts/fuzz.sh fuzzes for longer).
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-}"
jobs=$(nproc)
step() { printf '\n== %s (%ss)\n' "$1" "$SECONDS"; }

step "dependencies"
bash scripts/deps.sh --tests

# Paths inside the checkout are hashed relative to it, so that another clone
# of the same sources finds what this one compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=8G
cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

step "formatting"
git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run --Werror

step "platform seam: no window system or compositor named above system/"
if grep -rnE '#include "x11|#include <X11/|#include <xcb|\bX11[A-Z][A-Za-z]*|\bXK_|QX11Application' \
  app views core services; then
  echo "test: the lines above name X11 outside system/; go through system/platform.h" >&2
  exit 1
fi
if grep -rnE '#include "(wayland|sway|kwin|gnome)|\b(Sway|KWin|Gnome)Helper\b|\bWayland[A-Z][A-Za-z]*|QWaylandApplication' \
  app views core services; then
  echo "test: the lines above name a compositor outside system/; go through system/platform.h" >&2
  exit 1
fi

# Test names that are also target names: the tests' own executables.
test_targets() { # test_targets BUILD_DIR CTEST_LABEL_ARGS...
  local dir=$1 known t
  shift
  known=$(cmake --build "$dir" --target help | sed -n 's/^\([A-Za-z0-9_.+-]*\): .*/\1/p')
  for t in $(ctest --test-dir "$dir" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p'); do
    if grep -qx -- "$t" <<<"$known"; then echo "$t"; fi
  done
}

# What must be optimised: the package users install, and the tests whose
# work (building the dictionaries' tables, load) only fits its time there.
release_only='^(dictionaries|load|packaging)$'
step "release build: the application, the server and the optimised tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVI_WERROR=ON -DQUORVI_BENCHMARKS=OFF \
  "${cache[@]}" >/dev/null
cmake --build build -j"$jobs" --target quorvi quorvi-server quorvi_data quorvi_debian_changelog \
  $(test_targets build -L "$release_only")

step "packaging: desktop entry, metainfo, .deb and lintian"
bash scripts/check-packaging.sh build

step "optimised tests"
ctest --test-dir build --output-on-failure -j"$jobs" -L "$release_only"

# Every other test, the desktop ones included, runs once, against binaries
# built with AddressSanitizer and UndefinedBehaviorSanitizer.
step "sanitizer build, warnings as errors"
# Line tables are all the sanitizers' reports need; full debug information
# would only make compiling and linking slower.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DQUORVI_SANITIZE=ON -DQUORVI_WERROR=ON -DQUORVI_BENCHMARKS=OFF "${cache[@]}" >/dev/null
cmake --build build-asan -j"$jobs"

step "tests under ASan and UBSan, in a headless desktop session"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
scripts/desktop-session.sh ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE "$release_only"

if grep -rqs quorvi_add_fuzzer tests; then
  step "fuzz targets"
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVI_FUZZ=ON -DQUORVI_FUZZ_EXPLORE=OFF -DQUORVI_DESKTOP=OFF -DQUORVI_BENCHMARKS=OFF "${cache[@]}" >/dev/null
  fuzzers=$(ctest --test-dir build-fuzz -N -L fuzz | sed -n 's/^ *Test *#[0-9]*: //p')
  cmake --build build-fuzz -j"$jobs" --target $fuzzers
  ctest --test-dir build-fuzz --output-on-failure -L fuzz
fi
ccache --show-stats 2>/dev/null | grep -iE 'hits|misses' | head -4 || true
step "all passed"
