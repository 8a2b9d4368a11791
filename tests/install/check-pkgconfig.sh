#!/usr/bin/env bash
# Installs the build under a staging root at its real prefix, builds the outside client with the
# flags pkg-config gives for the installed mavstoragemgr.pc alone and runs it: the paths written
# into the file must be the installed ones.
set -euo pipefail
build=$1 prefix=$2 libdir=$3 cxx=$4
client_src=$(cd "$(dirname "$0")/client" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[[ $libdir == /* ]] || libdir=$prefix/$libdir
DESTDIR=$work/root cmake --install "$build" >/dev/null
export PKG_CONFIG_SYSROOT_DIR=$work/root PKG_CONFIG_LIBDIR=$work/root$libdir/pkgconfig PKG_CONFIG_PATH=
read -r -a flags <<<"$(pkg-config --cflags --libs mavstoragemgr)"
"$cxx" -std=c++17 "$client_src/client.cpp" "${flags[@]}" -o "$work/client"
LD_LIBRARY_PATH=$work/root$libdir MAV_ROOT="$work/machine" "$work/client"
