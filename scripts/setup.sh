#!/usr/bin/env bash
# Installs what is needed, builds, and starts Quorvi with its local services.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVI_BENCHMARKS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target quorvi quorvi-server
if [ -z "${DISPLAY:-}" ]; then
  echo "setup: no X display here; starting the local services only (Ctrl+C stops them)"
  exec build/server/quorvi-server
fi
# Quorvi starts its local services itself when none are running.
exec build/app/quorvi
