#!/usr/bin/env bash
# Installs what the build needs, builds, installs into build/install and shows the installed
# tree at work: a diagnostic line through the installed libraries, written to a private
# machine's video log.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"

dir="$top/build/plain"
prefix="$top/build/install"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$dir" -j "$(nproc)"
cmake --install "$dir" >/dev/null
echo "installed under $prefix:"
(cd "$prefix" && find . -type f | sort | sed 's/^\.\//  /')
