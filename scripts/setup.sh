#!/usr/bin/env bash
# Installs the Debian packages the build needs; does nothing when they are all there.
set -euo pipefail

packages=(
  g++ cmake ninja-build make pkg-config help2man
  libboost-filesystem1.74-dev libboost-system1.74-dev libboost-regex1.74-dev
  libsqlite3-dev sqlite3 libpugixml-dev
  libpq-dev postgresql-15
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  fuse3 libfuse3-dev btrfs-progs
  clang-14 clang-tidy-14 clang-format-14
  prometheus
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$package")
done
((${#missing[@]})) || exit 0

echo "setup: installing ${missing[*]}" >&2
sudo=()
if ((EUID != 0)); then
  command -v sudo >/dev/null || { echo "setup: run as root or install sudo" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
