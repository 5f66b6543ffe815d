#!/bin/bash
# Checks one architecture's packages: its .deb, the RPM and the tarball
# beside it, as a user of each would get them.
#  - The .deb: its control fields and file list, lintian (no error and no
#    warning), and an upgrade from 1.0.0's layout in an empty dpkg root,
#    which must leave no file of the old one behind.
#  - The RPM: the one whose library is the .deb's very file; its file list,
#    its requires (the C library's sonames alone, no symbol version newer
#    than the .deb's floor) and rpmlint (no error but the missing signature,
#    as nothing here has a key to sign with); installed with rpm into an
#    empty root.
#  - The tarball: the very same library, the licence, the changelog and the
#    README.
#  - The library: its ELF face (check-elf.sh), held to the glibc the
#    Depends names; and, given a JVM of the architecture, read through by
#    that JVM from the .deb's folder, the tarball's and the folder the RPM
#    installed it to (-Djava.library.path naming each), as a user would:
#    GConf and, where GConf has no value, GSettings.
# Nothing is installed on this machine.  JAVA_HOME "-" leaves the JVM out
# (another architecture's packages, whose JVM runs under emulation in make
# test-cross).  Needs root, for the package managers' roots.
#
#   check-package.sh PACKAGE.deb JAVA_HOME|- DEMO_CLASSES
set -euo pipefail
deb=$1 java_home=$2 classes=$3
here=$(cd "$(dirname "$0")" && pwd)
packages=$(dirname "$deb")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

field() { dpkg-deb -f "$deb" "$1"; }
for name in Architecture Multi-Arch Depends Suggests; do
    echo "$(basename "$deb"): $name: $(field "$name")"
done
# Only libc is needed: GConf and GIO are opened at run time where
# they are installed.
[[ $(field Depends) =~ ^libc6(\ \(\>=\ ([0-9.]+)\))?$ ]] || fail "Depends names more than libc6"
depends_version=${BASH_REMATCH[2]:-}
[[ $(field Suggests) == libgconf-2-4 ]] || fail "Suggests is not libgconf-2-4"
[[ -z $(field Recommends) ]] || fail "recommends $(field Recommends)"
[[ $(field Multi-Arch) == same ]] || fail "not Multi-Arch: same"
version=$(field Version) arch=$(field Architecture)
triplet=$("$here/../../scripts/architecture.sh" triplet debian="$arch") ||
    { fail "unexpected architecture $arch"; triplet=unknown; }

# A package's files, one path a line, sorted, folders ending in "/".
deb_files() { dpkg-deb -c "$1" | awk '{print $NF}' | sed 's|^\./||; /^$/d' | sort; }
doc=usr/share/doc/libxdgdirectory-jni
expected="usr/
usr/lib/
usr/lib/$triplet/
usr/lib/$triplet/jni/
usr/lib/$triplet/jni/libxdgdirectory.so
usr/share/
usr/share/doc/
$doc/
$doc/README.md
$doc/changelog.gz
$doc/copyright"
[[ $(deb_files "$deb") == "$expected" ]] || fail "the .deb holds other files:"$'\n'"$(deb_files "$deb")"
dpkg-deb -x "$deb" "$scratch/deb"
library=$scratch/deb/usr/lib/$triplet/jni/libxdgdirectory.so

# lintian: info tags are shown, and an error or a warning fails.
lintian_output=$(lintian --info --suppress-tags-from-file /dev/null "$deb" 2>&1 | grep -v '^running with root' || true)
[[ -z $lintian_output ]] || echo "$lintian_output"
if grep -q '^[EW]: ' <<<"$lintian_output"; then fail "lintian reports errors or warnings"; fi

# The upgrade from 1.0.0, whose package put the library straight into
# /usr/lib/<triplet>/ and recommended GConf: that package's layout, made from
# this one, then this one, in an empty root.  dpkg must remove the old file.
old=$scratch/old
mkdir -p "$old/DEBIAN" "$old/usr/lib/$triplet"
cp -p "$library" "$old/usr/lib/$triplet/"
dpkg-deb -e "$deb" "$scratch/control"
sed -e "s/^Version: .*/Version: 1.0.0/" -e "s/^Suggests: /Recommends: /" "$scratch/control/control" >"$old/DEBIAN/control"
(cd "$old" && find usr -type f -exec md5sum {} + >DEBIAN/md5sums)
dpkg-deb --root-owner-group -b "$old" "$scratch/old.deb" >/dev/null
root=$scratch/dpkg-root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg_in_root=(dpkg --root="$root" --force-depends --force-architecture --force-not-root)
if "${dpkg_in_root[@]}" -i "$scratch/old.deb" >"$scratch/dpkg.log" 2>&1 &&
   [[ -f $root/usr/lib/$triplet/libxdgdirectory.so ]] &&
   "${dpkg_in_root[@]}" -i "$deb" >>"$scratch/dpkg.log" 2>&1; then
    left=$(cd "$root" && find usr -type f | sort)
    [[ $left == "$(grep -v '/$' <<<"$expected")" ]] || fail "after the upgrade from 1.0.0 the root holds:"$'\n'"$left"
    [[ $(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version}' libxdgdirectory-jni) == "$version" ]] ||
        fail "the upgrade did not leave $version installed"
    echo "$(basename "$deb"): upgraded from 1.0.0's layout in an empty root, nothing of it left"
else
    cat "$scratch/dpkg.log"
    fail "dpkg could not install 1.0.0's layout and then $(basename "$deb")"
fi

# The RPM whose library is this one.
rpm_of_deb=
for candidate in "$packages"/java-xdgdirectory-"$version"-*.rpm; do
    [[ -e $candidate ]] || continue
    root=$scratch/rpm-root-$(basename "$candidate")
    # (Debian's rpm warns on stderr that it is not the system's package manager.)
    if rpm --root="$root" --initdb 2>/dev/null &&
       rpm --root="$root" -i --nodeps --ignorearch --ignoreos "$candidate" 2>"$scratch/rpm.log"; then
        installed=$(find "$root/usr" -name libxdgdirectory.so)
        if [[ -n $installed ]] && cmp -s "$installed" "$library"; then rpm_of_deb=$candidate rpm_root=$root; fi
    else
        cat "$scratch/rpm.log"
        fail "rpm could not install $(basename "$candidate") into an empty root"
    fi
done
if [[ -z $rpm_of_deb ]]; then
    fail "no RPM beside $(basename "$deb") holds its library"
else
    libdir=usr/lib
    [[ $(readelf -h "$library" | awk '$1 == "Class:" {print $2}') == ELF32 ]] || libdir=usr/lib64
    echo "$(basename "$rpm_of_deb"): the .deb's library, in /$libdir/java-xdgdirectory/"
    expected_rpm="/$libdir/java-xdgdirectory
/$libdir/java-xdgdirectory/libxdgdirectory.so
/usr/share/doc/java-xdgdirectory
/usr/share/doc/java-xdgdirectory/README.md
/usr/share/licenses/java-xdgdirectory
/usr/share/licenses/java-xdgdirectory/LICENSE"
    [[ $(rpm -qpl "$rpm_of_deb" | sort) == "$expected_rpm" ]] ||
        fail "the RPM holds other files:"$'\n'"$(rpm -qpl "$rpm_of_deb")"
    [[ $(rpm -qp --qf '[%{FILEFLAGS:fflags} %{FILENAMES}\n]' "$rpm_of_deb" | grep LICENSE) == "l /usr/share/licenses/java-xdgdirectory/LICENSE" ]] ||
        fail "the licence is not marked %license"
    [[ $(rpm -qp --qf '%{LICENSE}' "$rpm_of_deb") == Apache-2.0 ]] || fail "License is not Apache-2.0"
    # Requires: what rpmbuild found the ELF file needs, the C library alone.
    requires=$(rpm -qp --requires "$rpm_of_deb" | grep -v '^rpmlib(')
    echo "$(basename "$rpm_of_deb"): requires" $requires
    while read -r need; do
        # (A 64-bit soname is written "libc.so.6()(64bit)", a 32-bit one "libc.so.6".)
        if [[ $need =~ ^(libc\.so\.6|libdl\.so\.2)(\((GLIBC_([0-9.]+))?\))?(\(64bit\))?$ ]]; then
            need_version=${BASH_REMATCH[4]}
            if [[ -n $need_version && -n $depends_version &&
                  $(printf '%s\n' "$need_version" "$depends_version" | sort -V | tail -n 1) != "$depends_version" ]]; then
                fail "the RPM requires GLIBC_$need_version, newer than the .deb's $depends_version"
            fi
        elif [[ $need != 'rtld(GNU_HASH)' ]]; then
            fail "the RPM requires $need"
        fi
    done <<<"$requires"
    grep -q '^libc\.so\.6' <<<"$requires" || fail "the RPM does not require libc.so.6"
    # rpmlint: nothing but the missing signature may be an error.
    rpmlint_output=$(rpmlint -c "$here/../../packaging/rpmlint.toml" "$rpm_of_deb" 2>&1 || true)
    grep -E ': [EW]: ' <<<"$rpmlint_output" || true
    if grep -E ': E: ' <<<"$rpmlint_output" | grep -vq ': E: no-signature$'; then fail "rpmlint reports errors"; fi
fi

# The tarball.
name=libxdgdirectory-$version-linux-$arch
tarball=$packages/$name.tar.gz
mkdir "$scratch/tarball"
tar -xzf "$tarball" -C "$scratch/tarball" || fail "no tarball $tarball"
from_tarball=$scratch/tarball/$name/lib/$triplet/libxdgdirectory.so
listing=$(tar -tzf "$tarball" 2>/dev/null | sort | tr '\n' ' ')
[[ $listing == "$name/ $name/CHANGELOG.md $name/LICENSE $name/README.md $name/lib/ $name/lib/$triplet/ $name/lib/$triplet/libxdgdirectory.so " ]] ||
    fail "the tarball holds other than the library, the licence, the changelog and the README: $listing"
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
    fail "no usr/lib/$triplet/jni/libxdgdirectory.so in the package"
elif ! "$here/check-elf.sh" "$library" $depends_version || ! "$here/check-elf.sh" "$from_tarball" $depends_version; then
    fail "ELF face"
elif [[ $java_home != - ]]; then
    load "$(dirname "$library")" .deb
    load "$(dirname "$from_tarball")" tarball
    [[ -z $rpm_of_deb ]] || load "$rpm_root/$libdir/java-xdgdirectory" RPM
fi
[[ $failures -eq 0 ]] && echo "$(basename "$deb"), ${rpm_of_deb:+$(basename "$rpm_of_deb"), }$(basename "$tarball"): as expected"
exit $((failures > 0))
