#!/usr/bin/env bash
# Takes the pictures in docs/screenshots and docs/console.png again from the real app: runs the
# start-and-join, console and road journeys with their pictures kept and copies the views' windows
# there, stripped of metadata.
# Usage: tests/app/screenshots.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
(cd "$here" && LUMORA_BUILD_DIR="$build" LUMORA_SCREENSHOTS="$shots" python3 -m unittest -q test_start_join test_console test_road)
mkdir -p "$root/docs/screenshots"
for view in start-view name-form invite-panel; do
  convert "$shots/$view.png" -strip -define png:compression-level=9 "$root/docs/screenshots/$view.png"
done
convert "$shots/road.trader-lit.png" -strip -define png:compression-level=9 "$root/docs/screenshots/trader-lit.png"
convert "$shots/console-traders-armed-red.png" -strip -define png:compression-level=9 "$root/docs/console.png"
ls -l "$root/docs/screenshots" "$root/docs/console.png"
