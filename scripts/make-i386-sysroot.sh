#!/bin/bash
# Unpacks the i386 GConf development files into a build-local sysroot:
#
#   make-i386-sysroot.sh DIR
#
# libgconf2-dev:i386 cannot be installed beside libgconf2-dev:amd64 (each
# removes the other), but the 32-bit build needs only its headers, its
# pkg-config file and the library to link against.  Those come from
# `apt-get download` and `dpkg -x`, never installed system-wide.  The
# library the 32-bit JVM loads at run time is the installed libgconf-2-4:i386.
set -euo pipefail
root=$(mkdir -p "$1" && cd "$1" && pwd)
packages=(libgconf2-dev:i386 libgconf-2-4:i386)
version=$(dpkg-query -W -f='${Version}' libgconf-2-4:i386)
stamp=$root/.unpacked-$version
[[ -e $stamp ]] && exit 0

download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
chown _apt "$download" 2>/dev/null || true   # apt downloads as its sandbox user
(cd "$download" && apt-get download -q "${packages[@]/%/=$version}" >/dev/null)
rm -rf "$root/usr"
for deb in "$download"/*.deb; do dpkg-deb -x "$deb" "$root"; done
# Point the pkg-config file at the sysroot instead of /usr.
sed -i "s|^prefix=.*|prefix=$root/usr|" "$root/usr/lib/i386-linux-gnu/pkgconfig/gconf-2.0.pc"
touch "$stamp"
