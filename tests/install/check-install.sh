#!/usr/bin/env bash
# Installs the build into a prefix, moves the prefix elsewhere, builds an outside client against
# it and runs the client: the package, the headers and the relative run paths must all hold.
set -euo pipefail
build=$1
client_src=$(cd "$(dirname "$0")/client" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/moved"
cmake -S "$client_src" -B "$work/client" -G Ninja -DCMAKE_PREFIX_PATH="$work/moved" >/dev/null
cmake --build "$work/client" >/dev/null
cmake --install "$work/client" --prefix "$work/moved" >/dev/null
MAV_ROOT="$work/machine" "$work/moved/bin/client"
