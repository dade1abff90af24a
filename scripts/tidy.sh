#!/usr/bin/env bash
# Runs clang-tidy with the committed .clang-tidy on the C++ sources that a
# change touches, so that each change leaves the files it touched clean:
#   scripts/tidy.sh [BASE [BUILD_DIR]]
# BASE is the revision the change starts from (default: main's merge base
# with HEAD, or HEAD~1 on main itself); uncommitted edits count too.
# BUILD_DIR holds compile_commands.json (default: build). Headers are checked
# through the sources that include them. Exits 1 when clang-tidy finds
# anything in the touched files.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-}
build=${2:-build}
if [ -z "$base" ]; then
  base=$(git merge-base main HEAD)
  [ "$base" = "$(git rev-parse HEAD)" ] && base=HEAD~1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: $build/compile_commands.json is missing; configure the build first" >&2
  exit 2
fi
mapfile -t files < <({ git diff --name-only "$base" -- '*.cpp'; git ls-files --others --exclude-standard -- '*.cpp'; } |
  sort -u | while read -r f; do
    [ -f "$f" ] && grep -q "\"file\": \"$PWD/$f\"" "$build/compile_commands.json" && echo "$f"
  done)
if [ ${#files[@]} -eq 0 ]; then
  echo "tidy: no compiled C++ source changed since $base"
  exit 0
fi
echo "tidy: ${#files[@]} files changed since $base"
# Findings are reported only where the change is: in the changed sources and
# in the changed headers they include.
touched=$({ git diff --name-only "$base" -- '*.cpp' '*.h'; git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } |
  sort -u | sed "s|^|$PWD/|; s|\$|:|")
status=0
for f in "${files[@]}"; do
  out=$(clang-tidy -p "$build" --quiet "$f" 2>/dev/null | grep -E '(warning|error):' | grep -F "$touched" || true)
  if [ -n "$out" ]; then
    echo "$out"
    status=1
  fi
done
exit $status
