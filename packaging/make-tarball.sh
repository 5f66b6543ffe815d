#!/bin/bash
# Makes the tarball of one architecture beside its .deb, for Linux systems
# that install neither Debian packages nor RPMs: the very library the .deb
# holds, under lib/<multiarch triplet>/, with the licence, the changelog and
# the README, in one folder named like the tarball,
# libxdgdirectory-<version>-linux-<arch>.
#
#   make-tarball.sh PACKAGE.deb
set -euo pipefail
deb=$1
here=$(cd "$(dirname "$0")" && pwd)
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
triplet=$("$here/../scripts/architecture.sh" triplet debian="$arch")
name=libxdgdirectory-$version-linux-$arch
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/deb"
mkdir -p "$scratch/$name/lib/$triplet"
cp -p "$scratch/deb/usr/lib/$triplet/jni/libxdgdirectory.so" "$scratch/$name/lib/$triplet/"
cp "$here/../LICENSE" "$here/../CHANGELOG.md" "$here/../README.md" "$scratch/$name/"
# The same bytes from the same inputs: names sorted, owners, modes and times
# fixed (the library's own time, as the .deb records it), whatever the umask.
stamp=$(stat -c %Y "$scratch/$name/lib/$triplet/libxdgdirectory.so")
tar --sort=name --owner=0 --group=0 --numeric-owner --mode=u+rwX,go=rX --mtime="@$stamp" -C "$scratch" \
    -cf - "$name" | gzip -n9 >"$(dirname "$deb")/$name.tar.gz"
echo "Made $(dirname "$deb")/$name.tar.gz"
