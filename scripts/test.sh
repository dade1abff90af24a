#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the whole suite in a
# headless desktop session, a formatting check, the unit and server tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz
# targets for a bounded time.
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

step "build, warnings as errors"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVI_WERROR=ON "${cache[@]}" >/dev/null
cmake --build build -j"$jobs"

step "formatting"
git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run --Werror

step "platform seam: no window system named above system/"
if grep -rnE '#include "x11|#include <X11/|#include <xcb|\bX11[A-Z][A-Za-z]*|\bXK_|QX11Application' \
  app views core services; then
  echo "test: the lines above name X11 outside system/; go through system/platform.h" >&2
  exit 1
fi

step "tests"
if [ -x scripts/desktop-session.sh ]; then
  scripts/desktop-session.sh ctest --test-dir build --output-on-failure -j"$jobs"
else
  ctest --test-dir build --output-on-failure -j"$jobs" -LE x11
fi

step "packaging: desktop entry, metainfo, .deb and lintian"
bash scripts/check-packaging.sh build

step "sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVI_SANITIZE=ON \
  -DQUORVI_BENCHMARKS=OFF "${cache[@]}" >/dev/null
# Only what the unit tests and the clients' server-backed tests run: their own
# executables and the programs they start.
sanitized='^(unit|slow)$'
known=$(cmake --build build-asan --target help | sed -n 's/^\([A-Za-z0-9_.+-]*\): .*/\1/p')
targets=(quorvi quorvi-server)
for t in $(ctest --test-dir build-asan -N -L "$sanitized" | sed -n 's/^ *Test *#[0-9]*: //p'); do
  grep -qx -- "$t" <<<"$known" && targets+=("$t")
done
cmake --build build-asan -j"$jobs" --target "${targets[@]}"
step "unit and client tests under ASan and UBSan"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -L "$sanitized"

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
