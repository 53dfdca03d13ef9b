#!/usr/bin/env bash
# Starts a relay on loopback in the background, then the app; stops the relay when the app ends.
set -euo pipefail
build=${1:-build}
relay="$build/relay/lumora-relay"
app="$build/host/lumora"
if [ ! -x "$app" ]; then
  echo "run: the desktop host is not built yet ($app is missing)." >&2
  exit 1
fi
pid=
if [ -x "$relay" ]; then
  "$relay" &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
else
  echo "run: the relay is not built yet; the app starts without one." >&2
fi
"$app"
