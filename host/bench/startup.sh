#!/usr/bin/env bash
# Cold start to first paint of the main window, and the memory of the whole app (every process)
# idle with both windows shown. Usage: host/bench/startup.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
LUMORA_BUILD_DIR="$build" exec /usr/bin/python3 "$here/startup.py"
