#!/bin/bash
# Checks one .deb: its control fields, where it puts the library, and that a
# JVM of the package's architecture loads the library from it and reads GConf
# and, where GConf has no value, GSettings.
# The package is unpacked into a scratch folder, never installed.  Given a
# glibc version, the library must ask for no newer one, and the package must
# not depend on a newer libc6.  JAVA_HOME "-" leaves the JVM out (another
# architecture's package, whose JVM runs under emulation in make test-cross).
#
#   check-package.sh PACKAGE.deb JAVA_HOME|- DEMO_CLASSES [GLIBC_FLOOR]
set -euo pipefail
deb=$1 java_home=$2 classes=$3 floor=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

field() { dpkg-deb -f "$deb" "$1"; }
for name in Architecture Multi-Arch Depends Recommends; do
    echo "$(basename "$deb"): $name: $(field "$name")"
done
# Only libc is needed: GConf is opened at run time where it is installed.
[[ $(field Depends) =~ ^libc6(\ \(\>=\ ([0-9.]+)\))?$ ]] || fail "Depends names more than libc6"
depends_version=${BASH_REMATCH[2]:-0}
if [[ -n $floor && $(printf '%s\n' "$depends_version" "$floor" | sort -V | tail -n 1) != "$floor" ]]; then
    fail "Depends asks for libc6 $depends_version, newer than $floor"
fi
[[ $(field Recommends) == libgconf-2-4 ]] || fail "Recommends is not libgconf-2-4"
[[ $(field Multi-Arch) == same ]] || fail "not Multi-Arch: same"

case $(field Architecture) in
    amd64) triplet=x86_64-linux-gnu ;;
    i386) triplet=i386-linux-gnu ;;
    arm64) triplet=aarch64-linux-gnu ;;
    armhf) triplet=arm-linux-gnueabihf ;;
    ppc64el) triplet=powerpc64le-linux-gnu ;;
    s390x) triplet=s390x-linux-gnu ;;
    riscv64) triplet=riscv64-linux-gnu ;;
    *) fail "unexpected architecture $(field Architecture)"; triplet=unknown ;;
esac
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"
library=$scratch/usr/lib/$triplet/libxdgdirectory.so
if [[ ! -f $library ]]; then
    fail "no usr/lib/$triplet/libxdgdirectory.so in the package"
elif ! "$here/check-elf.sh" "$library" $floor; then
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
