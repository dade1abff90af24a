#!/usr/bin/env bash
# Fuzzes every target for its own time (20 to 30 seconds each), searching for
# new inputs; the test command only replays the corpus. New inputs found are
# kept in build-fuzz/**/<target>-corpus for later runs.
#   bash scripts/fuzz.sh            # after scripts/deps.sh --tests
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVI_FUZZ=ON -DQUORVI_FUZZ_EXPLORE=ON -DQUORVI_DESKTOP=OFF -DQUORVI_BENCHMARKS=OFF \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
fuzzers=$(ctest --test-dir build-fuzz -N -L fuzz | sed -n 's/^ *Test *#[0-9]*: //p')
cmake --build build-fuzz -j"$(nproc)" --target $fuzzers
ctest --test-dir build-fuzz --output-on-failure -L fuzz
