#!/bin/bash
# Checks one .deb and the tarball beside it: the package's control fields,
# where each puts the library (the tarball the very same file), and that a
# JVM of the package's architecture loads the library from each, as a user
# would (-Djava.library.path naming its folder), and reads GConf and, where
# GConf has no value, GSettings.
# Both are unpacked into a scratch folder, never installed.  No symbol of the
# library may ask for a newer glibc than the libc6 the Depends names.
# JAVA_HOME "-" leaves the JVM out (another architecture's package, whose JVM
# runs under emulation in make test-cross).
#
#   check-package.sh PACKAGE.deb JAVA_HOME|- DEMO_CLASSES
set -euo pipefail
deb=$1 java_home=$2 classes=$3
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

field() { dpkg-deb -f "$deb" "$1"; }
for name in Architecture Multi-Arch Depends Recommends; do
    echo "$(basename "$deb"): $name: $(field "$name")"
done
# Only libc is needed: GConf is opened at run time where it is installed.
[[ $(field Depends) =~ ^libc6(\ \(\>=\ ([0-9.]+)\))?$ ]] || fail "Depends names more than libc6"
depends_version=${BASH_REMATCH[2]:-}
[[ $(field Recommends) == libgconf-2-4 ]] || fail "Recommends is not libgconf-2-4"
[[ $(field Multi-Arch) == same ]] || fail "not Multi-Arch: same"

triplet=$(dpkg-architecture -a "$(field Architecture)" -q DEB_HOST_MULTIARCH 2>/dev/null) ||
    { fail "unexpected architecture $(field Architecture)"; triplet=unknown; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"
library=$scratch/usr/lib/$triplet/libxdgdirectory.so
name=libxdgdirectory-$(field Version)-linux-$(field Architecture)
tarball=$(dirname "$deb")/$name.tar.gz
mkdir "$scratch/tarball"
tar -xzf "$tarball" -C "$scratch/tarball" || fail "no tarball $tarball"
from_tarball=$scratch/tarball/$name/lib/$triplet/libxdgdirectory.so
listing=$(tar -tzf "$tarball" 2>/dev/null | sort | tr '\n' ' ')
[[ $listing == "$name/ $name/README.md $name/lib/ $name/lib/$triplet/ $name/lib/$triplet/libxdgdirectory.so " ]] ||
    fail "the tarball holds other than the library and the README: $listing"
cmp -s "$library" "$from_tarball" || fail "the tarball's library is not the package's"

# A JVM reads the demo's settings through the library in FOLDER.
load() {
    local output
    output=$("$here/../../scripts/gconf-session.sh" --load "$here/../../demo/sample-gconf.xml" \
        --gsettings org.gnome.desktop.interface icon-theme Tango -- \
        "$java_home/bin/java" -Xcheck:jni -Djava.library.path="$1" -cp "$classes" \
        org.velmarro.nolk.icons.demo.XdgDirectoryDemo HOME /desktop/gnome/interface/gtk_theme \
        /desktop/gnome/interface/icon_theme 2>&1) || fail "the JVM failed ($2)"
    echo "$output"
    [[ $output == *'"Clearlooks"'* ]] || fail "the JVM did not read GConf through the $2's library"
    [[ $output == *'"Tango"'* ]] || fail "the JVM did not read GSettings through the $2's library"
    [[ $output != *WARNING* && $output != *"FATAL ERROR"* ]] || fail "the JVM warned ($2)"
}
if [[ ! -f $library ]]; then
    fail "no usr/lib/$triplet/libxdgdirectory.so in the package"
elif ! "$here/check-elf.sh" "$library" $depends_version || ! "$here/check-elf.sh" "$from_tarball" $depends_version; then
    fail "ELF face"
elif [[ $java_home != - ]]; then
    load "$(dirname "$library")" package
    load "$(dirname "$from_tarball")" tarball
fi
[[ $failures -eq 0 ]] && echo "$(basename "$deb") and $(basename "$tarball"): as expected"
exit $((failures > 0))
