#!/usr/bin/env bash
# Builds the Debian packages, installs them with dpkg into a clean Debian 12 root made by
# debootstrap, and uses them there as an administrator would: a sample site, this machine's
# own site with two drives, then removal. Needs root and Debian's mirror; not part of test.sh.
#   scripts/package-test.sh
#   MAV_DEBIAN_MIRROR=URL   the mirror to make the root from (default: the one this machine's apt
#                           sources name for bookworm)
#   MAV_KEEP_ROOT=1         leave the root in build/package-test/root to look into
#   MAV_JOBS=N              build jobs (all processors)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$top/build/package-test
build=$top/build/package
root=$work/root
jobs=${MAV_JOBS:-$(nproc)}

step() { echo "== $*" >&2; }
fail() { echo "package-test: $*" >&2; exit 1; }

# The archive this machine's apt takes bookworm from: the first "deb" source of that suite, in
# the one-line (.list) or the deb822 (.sources) form, as apt reads them.
apt_mirror() {
  local files=() file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] && files+=("$file")
  done
  ((${#files[@]})) || return 0
  awk '
    function flush() { if (deb && uri != "" && suite) { print uri; found = 1; exit } deb = 0; uri = ""; suite = 0 }
    FILENAME ~ /\.list$/ || FILENAME == "/etc/apt/sources.list" {
      sub(/#.*/, ""); if ($1 != "deb") next
      i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
      if ($(i + 1) == "bookworm") { print $i; found = 1; exit }
      next
    }
    FNR == 1 { flush() }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    tolower($1) == "types:" { for (j = 2; j <= NF; j++) if ($j == "deb") deb = 1 }
    tolower($1) == "uris:" { uri = $2 }
    tolower($1) == "suites:" { for (j = 2; j <= NF; j++) if ($j == "bookworm") suite = 1 }
    END { if (!found) flush() }
  ' "${files[@]}" 2>/dev/null
}
mirror=${MAV_DEBIAN_MIRROR:-$(apt_mirror)}
[[ -n $mirror ]] || fail "no bookworm source in /etc/apt/sources.list*: set MAV_DEBIAN_MIRROR to a Debian mirror"
((EUID == 0)) || fail "run as root: the test makes a Debian root and changes into it"

"$top/scripts/setup.sh"
if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi

step "packages"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DMAV_BUILD_TESTS=OFF -DMAV_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$jobs"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
package_file() { ls "$build"/$1_*.deb; }
libraries=$(package_file 'libmavstoragemgr[0-9]*')
tool=$(package_file mavstorage)
development=$(package_file libmavstoragemgr-dev)

step "a clean Debian 12 root"
rm -rf "$root"
[[ -n ${MAV_KEEP_ROOT:-} ]] || trap 'rm -rf "$root"' EXIT
mkdir -p "$work/cache"
debootstrap --variant=minbase --cache-dir="$work/cache" bookworm "$root" "$mirror" >"$work/debootstrap.log" ||
  fail "debootstrap failed: see $work/debootstrap.log"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# Runs a command in the root with its own /proc, /dev and shared memory; the mounts end with it.
in_root() {
  unshare --mount --fork sh -c '
    root=$1; shift
    mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" &&
      mount -t tmpfs tmpfs "$root/dev/shm" && exec chroot "$root" "$@"' \
    sh "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"
}

step "install: the outside dependencies with apt, the packages with dpkg"
mkdir -p "$root/tmp/debs"
cp "$libraries" "$tool" "$root/tmp/debs/"
own="$(dpkg-deb -f "$libraries" Package) $(dpkg-deb -f "$tool" Package)"
read -r -a dependencies <<<"$( { dpkg-deb -f "$libraries" Depends; dpkg-deb -f "$tool" Depends; } |
  tr ',' '\n' | sed -E 's/\(.*\)//; s/ //g' | grep -vxF -f <(tr ' ' '\n' <<<"$own") | sort -u | tr '\n' ' ')"
in_root apt-get update -q >/dev/null
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${dependencies[@]}" >/dev/null
# A machine state root that cannot be made fails the installation with the tool's message;
# once it can, the package configures.
touch "$root/var/lib/mav"
if in_root dpkg -i "/tmp/debs/${libraries##*/}" "/tmp/debs/${tool##*/}" >"$work/failed-install.log" 2>&1; then
  fail "mavstorage installed although its machine state root /var/lib/mav is a file"
fi
grep -E '^mavstorage [a-z]+: ' "$work/failed-install.log" || fail "the failed installation shows no message of the tool"
rm "$root/var/lib/mav"
in_root dpkg --configure -a

step "the installed files"
in_root mavstorage --version
for file in /usr/share/man/man1/mavstorage.1.gz /usr/share/bash-completion/completions/mavstorage \
  /usr/lib/tmpfiles.d/mavstorage.conf; do
  in_root test -s "$file" || fail "the packages install no $file"
done

step "a sample site"
sample_output=$(in_root mavstorage init /srv/sample)
echo "$sample_output"
sample_root=$(sed -n 's/^export MAV_ROOT=//p' <<<"$sample_output")
[[ -n $sample_root ]] || fail "init printed no MAV_ROOT line"
in_root env MAV_ROOT="$sample_root" mavstorage locations
in_root env MAV_ROOT="$sample_root" mavstorage check

step "this machine's site"
if in_root mavstorage setup --help >/dev/null 2>&1; then
  # Two recording volumes and the settings that name them.
  mkdir -p "$root/srv/rec1/Index" "$root/srv/rec1/Content" "$root/srv/rec2/Content" "$root/etc/mav"
  cat >"$root/etc/mav/MAV.XML" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<MAV>
  <Recorder name="Package test">
    <StorageFolder>Video</StorageFolder>
    <LeaveSpaceFree>1</LeaveSpaceFree>
    <DriveLetters>DE</DriveLetters>
    <IndexLocations>
      <Location>D:\Index</Location>
    </IndexLocations>
    <ContentLocations>
      <Location>D:\Content</Location>
      <Location>E:\Content</Location>
    </ContentLocations>
  </Recorder>
  <Channels>
    <Channel id="1" name="Camera 1"/>
  </Channels>
</MAV>
EOF
  in_root mavstorage setup --config /etc/mav
  in_root mavstorage drive add D: /srv/rec1
  in_root mavstorage drive add E: /srv/rec2
  in_root mavstorage locations
  in_root mavstorage check
else
  echo "package-test: this mavstorage has no 'setup' command: setup, drive add, locations and check" \
    "on this machine's site are skipped" >&2
fi

step "the development files: what pkg-config names is installed"
cp "$development" "$root/tmp/debs/"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends pkgconf >/dev/null
in_root dpkg -i "/tmp/debs/${development##*/}" >/dev/null
flags=$(in_root pkg-config --cflags --libs mavstoragemgr)
echo "pkg-config: $flags"
include_dir=$(grep -oE -- '-I[^ ]+' <<<"$flags")
in_root test -f "${include_dir#-I}/MavStorageMgr.h" || fail "pkg-config names $include_dir without MavStorageMgr.h"
# pkg-config leaves out a -L of a folder the linker searches anyway.
library_dir=$(in_root pkg-config --variable=libdir mavstoragemgr)
for library in $(grep -oE -- '-l[^ ]+' <<<"$flags"); do
  in_root test -e "$library_dir/lib${library#-l}.so" || fail "pkg-config names $library, not in $library_dir"
done

step "removal"
removal=$(in_root dpkg --purge "$(dpkg-deb -f "$development" Package)" "$(dpkg-deb -f "$tool" Package)" \
  "$(dpkg-deb -f "$libraries" Package)" 2>&1)
echo "$removal"
grep -q "unregistered" <<<"$removal" || fail "removing mavstorage did not unregister the module"
in_root test ! -e /usr/bin/mavstorage || fail "/usr/bin/mavstorage is still there after the purge"

echo "== packages installed, used and removed in a Debian 12 root in ${SECONDS}s" >&2
