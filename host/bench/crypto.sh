#!/usr/bin/env bash
# Web Crypto cost per operation in the real app beside node. Usage: host/bench/crypto.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
LUMORA_BUILD_DIR="$build" exec /usr/bin/python3 "$here/crypto.py"
