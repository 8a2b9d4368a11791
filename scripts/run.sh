#!/usr/bin/env bash
# Installs what the build needs, builds, installs into build/install, and shows the storage
# manager at work through the installed command-line host: a fresh sample site in build/site
# (its own machine state root), its storage locations, their check, and its database.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"

dir="$top/build/plain"
prefix="$top/build/install"
site="$top/build/site"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$dir" -j "$(nproc)"
cmake --install "$dir" >/dev/null
echo "installed under $prefix: $(cd "$prefix" && find . -type f | wc -l) files"

mavstorage="$prefix/bin/mavstorage"
rm -rf "$site"
echo
echo "\$ mavstorage init build/site"
(cd "$top" && "$mavstorage" init build/site)
export MAV_ROOT="$site"
# The migration commands: store the settings layout, then ask what a layout with an index
# location of its own would mean, and whether that move could be done.
index_only="$site/storage/index-only"
mkdir -p "$index_only"
for command in locations check index "select --stream 0 --track 0 --count 1000" "db list" \
               "migration plan" "migration commit --yes" "migration check" \
               "migration set Video 0 $index_only:2 D::1 --check"; do
  echo
  echo "\$ mavstorage $command"
  # shellcheck disable=SC2086 # a command of several words is split on purpose
  "$mavstorage" $command || echo "(exit $?)"
done
