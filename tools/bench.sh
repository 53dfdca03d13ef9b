#!/usr/bin/env bash
# Runs every benchmark and prints its figures. Benchmarks are figures, never pass/fail.
set -uo pipefail
build=${1:-build}
export LUMORA_BUILD_DIR=$(cd "$build" && pwd)
status=0
for b in bench/*.bench.js; do
  [ -e "$b" ] || continue
  echo "== $b"
  node "$b" || status=1
done
for b in "$build"/relay/bench/* "$build"/host/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  echo "== $b"
  "$b" || status=1
done
for b in relay/bench/*.sh host/bench/*.sh; do
  [ -e "$b" ] || continue
  echo "== $b"
  bash "$b" "$build" || status=1
done
exit $status
