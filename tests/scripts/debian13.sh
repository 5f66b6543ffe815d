#!/bin/bash
# make test-debian13: the library on Debian 13 ("trixie"), which has no GConf.
#
#   debian13.sh DIR
#
# In a Debian 13 root made with debootstrap (minbase) under DIR, and kept
# there for the next run:
#  1. the amd64 and i386 packages of build/packages are installed together
#     with apt, as a Debian user would;
#  2. the JVM suites that need no GConf daemon run on Debian 13's OpenJDK 21
#     and 25 (amd64) and 21 (i386), the library loaded from the JVM's default
#     java.library.path;
#  3. a copy of the checkout builds there from source with the README's own
#     commands, `make demo` and `make test`.
# Every command in the root runs in a mount namespace of its own, so that
# /proc and /dev, which the JREs' install scripts and the JVMs need, are
# mounted there alone and are gone with it, whatever way it ends.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/../.." && pwd)
mkdir -p "$1"
base=$(cd "$1" && pwd)
root=$base/root
[[ $(id -u) -eq 0 ]] || { echo "debian13.sh: debootstrap and chroot need root" >&2; exit 1; }

# What the root holds beyond minbase: the JREs the packages are tried on, and
# make, to type the README's commands with (they install everything else).
root_packages=(openjdk-21-jre-headless openjdk-25-jre-headless openjdk-21-jre-headless:i386 make)
jdks=(java-21-openjdk-amd64 java-25-openjdk-amd64 java-21-openjdk-i386)

in_root() {
    unshare --mount --propagation private -- bash -c \
        'mount -t proc proc "$0/proc" && mount --rbind /dev "$0/dev" && exec chroot "$0" "$@"' "$root" \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

stamp=$root/.xdg-root-$(echo "${root_packages[*]}" | md5sum | cut -c1-12)
if [[ ! -e $stamp ]]; then
    # The Debian mirror this machine's own apt uses.
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    mirror=$(apt-cache policy | awk -v suite="$codename/main" '$3 == suite {print $2; exit}')
    [[ -n $mirror ]] || { echo "debian13.sh: no Debian mirror in apt's sources" >&2; exit 1; }
    rm -rf "$root"
    start=$SECONDS
    debootstrap --variant=minbase trixie "$root" "$mirror" >"$base/debootstrap.log" 2>&1 ||
        { tail -20 "$base/debootstrap.log"; exit 1; }
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    in_root sh -c "dpkg --add-architecture i386 && apt-get -q update >/dev/null &&
                   apt-get install -y -q --no-install-recommends ${root_packages[*]} >/dev/null"
    touch "$stamp"
    echo "Debian 13 root made in $((SECONDS - start)) s: $(du -sh "$root" | cut -f1)"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"

work=/tmp/xdg-debian13
rm -rf "$root$work"
mkdir -p "$root$work/natives-amd64" "$root$work/natives-i386" "$root$work/source"
trap 'rm -rf "$root$work"' EXIT

echo "== 1. the packages, installed with apt"
cp "$checkout"/build/packages/*.deb "$root$work/"
in_root sh -c "dpkg --purge libxdgdirectory-jni:amd64 libxdgdirectory-jni:i386 >/dev/null 2>&1 || true
               cd $work && apt-get install -y ./*_amd64.deb ./*_i386.deb"
in_root dpkg -l 'libxdgdirectory-jni*' | tail -n 2

echo "== 2. the JVM suites that need no GConf daemon"
git -C "$checkout" ls-files -z | (cd "$checkout" && tar --null -T - -cf -) | tar -xf - -C "$root$work/source"
cp -r "$checkout/build/default/tests/classes" "$root$work/classes"
cp /usr/share/java/junit-platform-console-standalone.jar "$root$work/"
# The tests' native helpers, and their GSettings schemas and map, which the
# suites use where the root has a bus and dconf (a root kept from an earlier
# run has them, from the build from source).
for arch in amd64 i386; do
    build=$checkout/build/default
    [[ $arch == amd64 ]] || build=$checkout/build/i386
    cp "$build"/tests/libxdgtest*.so "$root$work/natives-$arch/"
    cp -r "$build/tests/gsettings-data" "$root$work/natives-$arch/"
done
failed=()
for jdk in "${jdks[@]}"; do
    natives=$work/natives-${jdk##*-}
    echo "-- $jdk"
    in_root "$work/source/tests/scripts/run-jvm-suite.sh" "/usr/lib/jvm/$jdk" \
        "$work/classes:$work/junit-platform-console-standalone.jar" - "$natives" \
        "$work/source/tests/gconf-seed.xml" org.velmarro.nolk.icons.impl.EnvironmentTest \
        org.velmarro.nolk.icons.impl.HostileInputTest org.velmarro.nolk.icons.impl.LoadTest \
        org.velmarro.nolk.icons.impl.GconfMissingTest >"$base/suites-$jdk.log" 2>&1 || failed+=("$jdk")
    grep -E '^\[ +[0-9]+ tests (successful|failed|skipped)' "$base/suites-$jdk.log" || true
done
if [[ ${#failed[@]} -gt 0 ]]; then
    for jdk in "${failed[@]}"; do cat "$base/suites-$jdk.log"; done
    echo "debian13.sh: the JVM suites failed on: ${failed[*]}" >&2
    exit 1
fi

echo "== 3. built from source with the README's commands"
rm -rf "$root$work/source/build"
if ! in_root sh -c "cd $work/source && make demo && make test" 2>&1 | tee "$base/from-source.log" | tail -n 40; then
    echo "debian13.sh: make demo or make test failed on Debian 13 (whole log: $base/from-source.log)" >&2
    exit 1
fi
echo "Debian 13: the packages, the JVM suites on ${jdks[*]}, and make demo and make test from source passed"
