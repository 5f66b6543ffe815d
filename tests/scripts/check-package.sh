#!/bin/bash
# Checks one .deb: its control fields, where it puts the library, and that a
# JVM of the package's architecture loads the library from it and reads GConf
# and, where GConf has no value, GSettings.
# The package is unpacked into a scratch folder, never installed.  No symbol
# of the library may ask for a newer glibc than the libc6 its Depends names.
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
if [[ ! -f $library ]]; then
    fail "no usr/lib/$triplet/libxdgdirectory.so in the package"
elif ! "$here/check-elf.sh" "$library" $depends_version; then
    fail "ELF face"
elif [[ $java_home != - ]]; then
    output=$("$here/../../scripts/gconf-session.sh" --load "$here/../../demo/sample-gconf.xml" \
        --gsettings org.gnome.desktop.interface icon-theme Tango -- \
        "$java_home/bin/java" -Xcheck:jni -Djava.library.path="$(dirname "$library")" -cp "$classes" \
        org.velmarro.nolk.icons.demo.XdgDirectoryDemo HOME /desktop/gnome/interface/gtk_theme \
        /desktop/gnome/interface/icon_theme 2>&1) || fail "the JVM failed"
    echo "$output"
    [[ $output == *'"Clearlooks"'* ]] || fail "the JVM did not read GConf through the packaged library"
    [[ $output == *'"Tango"'* ]] || fail "the JVM did not read GSettings through the packaged library"
    [[ $output != *WARNING* && $output != *"FATAL ERROR"* ]] || fail "the JVM warned"
fi
[[ $failures -eq 0 ]] && echo "$(basename "$deb"): as expected"
exit $((failures > 0))
