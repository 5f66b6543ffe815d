#!/bin/bash
# make test-debian11, make test-debian13 and make test-cross: the shipped
# packages on another Debian release, or on another architecture's Debian
# under qemu-user, as a user there gets them.
#
#   debian-leg.sh bullseye|trixie|ARCH DIR [--root-only]
#
# ARCH is an architecture of architectures.tsv with an emulated leg.
#
# With --root-only it makes the leg's root (below) and stops: make roots
# makes them all side by side, mostly waiting on the mirror, while CI's
# other steps run.
#
# For a release, in a root of it made with debootstrap (minbase) under DIR,
# and kept there for the next run:
#  1. the amd64 and i386 packages of build/packages are installed together
#     with apt, as a Debian user would;
#  2. the JVM suites run on the release's own JDKs, the library loaded from
#     the JVM's default java.library.path: on Debian 11 (glibc 2.31, GLib
#     2.66) every suite but the slow one, against its own GConf daemon and
#     dconf, on OpenJDK 11 and 17 (amd64) and 17 (i386); on Debian 13, which
#     has no GConf, the suites that need no daemon, on OpenJDK 21 and 25
#     (amd64) and 21 (i386);
#  3. on Debian 13, a copy of the checkout builds there from source with the
#     README's own commands, `make demo` and `make test`.
# The suites' classes (compiled for JDK 11) and native helpers come from the
# shipped builds (build/release, build/release-i386), which are built against
# Debian 11's C library and so load on both.  Every command in the root runs
# in a mount namespace of its own, so that /proc and /dev, which the JREs'
# install scripts and the JVMs need, are mounted there alone and are gone
# with it, whatever way it ends.
#
# For another architecture, the root is that architecture's Debian 12
# (riscv64: 13) with its JVM, GConf's client and dconf, unpacked from Debian's
# packages (scripts/make-sysroot.sh).  The native tests are built against it
# and run under qemu-ARCH-static -L ROOT; then the package is unpacked into
# it as dpkg would, and its JVM runs under qemu, as do the child JVMs the
# suites start.  The private session (bus, GConf daemon, dconf's service)
# is this machine's, which the emulated clients reach over the session bus.
# Every suite but the slow one runs there, on Debian 12's OpenJDK 17
# (riscv64: Debian 13's OpenJDK 21, without the suites that need GConf,
# whose client Debian lacks for riscv64).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/../.." && pwd)
leg=$1
mkdir -p "$2"
base=$(cd "$2" && pwd)
root_only=false
[[ ${3:-} != --root-only ]] || root_only=true
root=$base/root

impl=org.velmarro.nolk.icons.impl
# The suites a leg runs, from tests/jvm/suites.tsv (its legs column): one
# JVM each, a line of its kind, then its classes and launcher options; those
# that need GConf only where the leg has it (yes or no).
suites_for() {
    awk -v leg="$1" -v gconf="$2" -v impl="$impl" '
        /^#/ || NF == 0 { next }
        index("," $4 ",", "," leg ",") && ($2 != "gconf" || gconf == "yes") {
            line = $3
            for (i = 5; i <= NF; i++) line = line " " ($i ~ /^--/ ? $i : impl "." $i)
            print line
        }' "$checkout/tests/jvm/suites.tsv"
}
emulated=false from_source=false
case $leg in
    bullseye)
        name="Debian 11"
        # The JREs, GConf (client, daemon and tool), the bus, dconf and the
        # gsettings tool, procps for kill; for the XSETTINGS cases a display,
        # libxcb for both JVMs, xsettingsd and GTK 3 for python3 (the other
        # desktops' daemons would more than double the root); dbus-launch,
        # which libdbus would start a bus with where the process knows none.
        root_packages=(openjdk-11-jre-headless openjdk-17-jre-headless openjdk-17-jre-headless:i386
                       gconf2 gconf-service libgconf-2-4 libgconf-2-4:i386 dbus dconf-service
                       dconf-gsettings-backend dconf-gsettings-backend:i386 gsettings-desktop-schemas
                       libglib2.0-bin procps xvfb libxcb1 libxcb1:i386 xsettingsd python3-gi gir1.2-gtk-3.0 dbus-x11)
        jdks=(java-11-openjdk-amd64 java-17-openjdk-amd64 java-17-openjdk-i386)
        mapfile -t suites < <(suites_for debian11 yes)
        ;;
    trixie)
        name="Debian 13"
        # The JREs, and make, to type the README's commands with (they install
        # everything else).
        root_packages=(openjdk-21-jre-headless openjdk-25-jre-headless openjdk-21-jre-headless:i386 make)
        jdks=(java-21-openjdk-amd64 java-25-openjdk-amd64 java-21-openjdk-i386)
        mapfile -t suites < <(suites_for debian13 no)
        from_source=true
        ;;
    *)
        # Another architecture: its row of architectures.tsv (one it lacks,
        # or one without a leg, is an error) names its qemu, the release of
        # its root and whether Debian has GConf's client there.
        release=$("$checkout/scripts/architecture.sh" leg debian="$leg")
        [[ $release != - ]] || { echo "debian-leg.sh: $leg has no emulated leg" >&2; exit 2; }
        emulated=true
        name="$leg under qemu"
        qemu=qemu-$("$checkout/scripts/architecture.sh" qemu debian="$leg")-static
        # libc-bin for the architecture's own C.UTF-8 locale: the machine's
        # locale files are of its own byte order, which a big-endian JVM
        # cannot read, and without them its JVM takes its arguments for ASCII.
        root_packages=(libc-bin dconf-gsettings-backend gsettings-desktop-schemas)
        # The release's own JDK: Debian 12's is 17, Debian 13's 21.
        case $release in
            bookworm) jdk_version=17 ;;
            trixie) jdk_version=21 ;;
            *) echo "debian-leg.sh: no JDK known for $release" >&2; exit 2 ;;
        esac
        jdks=("java-$jdk_version-openjdk-$leg")
        root_packages+=("openjdk-$jdk_version-jre-headless")
        gconf=$("$checkout/scripts/architecture.sh" gconf debian="$leg")
        [[ $gconf != yes ]] || root_packages+=(libgconf-2-4)
        mapfile -t suites < <(suites_for emulated "$gconf")
        ;;
esac
[[ $(id -u) -eq 0 ]] || { echo "debian-leg.sh: debootstrap, chroot and mount namespaces need root" >&2; exit 1; }
# The leg runs in a PID namespace of its own, so that whatever way it ends (a
# failed suite, a child JVM past its limit, an interrupted make) the kernel
# ends every process it started, the daemons of its sessions too; and in a
# mount namespace of its own, for the mounts below.
if [[ -z ${XDG_LEG_NAMESPACE:-} ]]; then
    exec env XDG_LEG_NAMESPACE=1 unshare --mount --pid --fork --kill-child --mount-proc --propagation private -- \
        "$here/$(basename "$0")" "$@"
fi

# The root is bound onto itself first, so that inside it "/" is a mount
# point: a test that makes a mount namespace of its own needs one.
in_root() {
    unshare --mount --propagation private -- bash -c \
        'mount --bind "$0" "$0" && mount -t proc proc "$0/proc" && mount --rbind /dev "$0/dev" &&
         exec chroot "$0" "$@"' "$root" \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

if $emulated; then
    # A tmpfs holds a copy of the root, the suites' fixtures and the
    # temporary files (TMPDIR, which the session and the JVMs use): a 32-bit
    # guest under qemu-user cannot list this machine's ext4 folders (their
    # 64-bit directory offsets do not fit it: EOVERFLOW), and tmpfs's fit.
    # It is mounted, in the leg's namespace alone, on a short folder of its
    # own under /tmp rather than under DIR: the sessions' sockets go beneath
    # it, and a Unix socket's path has at most 108 bytes.
    "$checkout/scripts/make-sysroot.sh" "$leg" "$release" "$root" "${root_packages[@]}"
    if $root_only; then exit 0; fi
    scratch=$(mktemp -d /tmp/xdg-leg.XXXXXX)
    trap 'umount -l "$scratch"; rmdir "$scratch"' EXIT
    mount -t tmpfs -o size=8g tmpfs "$scratch"
    cp -a "$root" "$scratch/root"
    root=$scratch/root
    cp -a "$checkout/build/release-$leg/tests" "$scratch/natives"
    mkdir "$scratch/tmp"
    export TMPDIR=$scratch/tmp
    triplet=$("$checkout/scripts/architecture.sh" triplet debian="$leg")

    echo "== 1. the native tests, built against the root and run under $qemu ($SECONDS s into the leg)"
    # GoogleTest is built from Debian's source package with the same cross
    # compiler (tests/CMakeLists.txt); the toolchain runs the tests through
    # qemu, each binary whole (native-whole): every case, in one emulated
    # process a binary instead of one a case.
    # The build starts afresh each time: it records the root's path.  It is
    # optimised as make test's, without the debug information, which under
    # qemu serves no one and costs each leg a quarter of its compiling (on 2
    # cores, 48 s of processor time against 66 for arm64).
    native=$base/native
    rm -rf "$native"
    { cmake -S "$checkout" -B "$native" -DCMAKE_TOOLCHAIN_FILE="$checkout/cmake/floor-toolchain.cmake" \
          -DXDG_ARCH="$leg" -DXDG_SUITE="$release" -DXDG_SYSROOT="$root" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" \
          -DCMAKE_COMPILE_WARNING_AS_ERROR=ON && cmake --build "$native" -j "$(nproc)" --target native_checks &&
      ctest --test-dir "$native" -L native-whole --output-on-failure; } >"$base/native.log" 2>&1 ||
        { cat "$base/native.log"; echo "debian-leg.sh: the native tests failed on $leg" >&2; exit 1; }
    grep -E 'tests passed|tests failed' "$base/native.log"

    echo "== 2. the package, unpacked into the $leg root as dpkg would ($SECONDS s into the leg)"
    dpkg-deb -x "$checkout"/build/packages/*_"$leg".deb "$root"
    dpkg-deb -c "$checkout"/build/packages/*_"$leg".deb | grep '\.so$'
    echo "== 3. the JVM suites, under $qemu ($SECONDS s into the leg)"
    # The JVM and its child JVMs run emulated; everything else (the session,
    # the tools the suites call, the test files) is this machine's.  The
    # library is named where the package put it, by this machine's path:
    # qemu finds the root's files for the JVM where it opens them, not where
    # it asks their attributes (statx), as the JVM does before loading one.
    runner=(env "XDG_JVM_EMULATOR=$qemu -L $root")
    library_dir=$root/usr/lib/$triplet/jni
    source=$checkout jdk_homes=$root/usr/lib/jvm
    classpath=$checkout/build/release/tests/classes:/usr/share/java/junit-platform-console-standalone.jar
    natives_of() { echo "$scratch/natives"; }
else
    stamp=$root/.xdg-root-$(echo "${root_packages[*]}" | md5sum | cut -c1-12)
    if [[ ! -e $stamp ]]; then
        mirror=$("$checkout/scripts/debian-mirror.sh")
        rm -rf "$root"
        start=$SECONDS
        debootstrap --variant=minbase "$leg" "$root" "$mirror" >"$base/debootstrap.log" 2>&1 ||
            { tail -20 "$base/debootstrap.log"; exit 1; }
        cp /etc/resolv.conf "$root/etc/resolv.conf"
        in_root sh -c "dpkg --add-architecture i386 && apt-get -q update >/dev/null &&
                       apt-get install -y -q --no-install-recommends ${root_packages[*]} >/dev/null"
        touch "$stamp"
        echo "$name root made in $((SECONDS - start)) s: $(du -sh "$root" | cut -f1)"
    fi
    if $root_only; then exit 0; fi
    cp /etc/resolv.conf "$root/etc/resolv.conf"

    work=/tmp/xdg-$leg
    rm -rf "$root$work"
    mkdir -p "$root$work/natives-amd64" "$root$work/natives-i386" "$root$work/source"
    trap 'rm -rf "$root$work"' EXIT

    echo "== 1. the packages, installed with apt ($SECONDS s into the leg)"
    cp "$checkout"/build/packages/*.deb "$root$work/"
    in_root sh -c "dpkg --purge libxdgdirectory-jni:amd64 libxdgdirectory-jni:i386 >/dev/null 2>&1 || true
                   cd $work && apt-get install -y ./*_amd64.deb ./*_i386.deb"
    in_root dpkg -l 'libxdgdirectory-jni*' | tail -n 2

    echo "== 2. the JVM suites ($SECONDS s into the leg)"
    git -C "$checkout" ls-files -z | (cd "$checkout" && tar --null -T - -cf -) | tar -xf - -C "$root$work/source"
    cp -r "$checkout/build/release/tests/classes" "$checkout/build/release/tests/classes-instance" "$root$work/"
    cp /usr/share/java/junit-platform-console-standalone.jar "$root$work/"
    # The tests' native helpers, and their GSettings schemas and map.
    for arch in amd64 i386; do
        build=$checkout/build/release
        [[ $arch == amd64 ]] || build=$checkout/build/release-i386
        cp "$build"/tests/libxdgtest*.so "$build/tests/hostile_peer" "$root$work/natives-$arch/"
        [[ ! -e $build/tests/xsettings_manager ]] || cp "$build/tests/xsettings_manager" "$root$work/natives-$arch/"
        cp -r "$build/tests/gsettings-data" "$root$work/natives-$arch/"
    done
    runner=(in_root)
    library_dir=-
    source=$work/source jdk_homes=/usr/lib/jvm
    classpath=$work/classes:$work/junit-platform-console-standalone.jar
    natives_of() { echo "$work/natives-${1##*-}"; }
fi
# The suites run side by side, XDG_LEG_JOBS at a time, each in a session of
# its own, its output in a log of its own; on the leg's JDKs, or on those of
# them XDG_LEG_JDKS names.  By default twice as many as the cores: the suites
# spend most of their time waiting on their X servers, buses and timeouts
# (on 2 cores the Debian 11 leg took 192 s so, against 316 s with 2 at a
# time), which is also how loaded make test's two presets side by side keep
# the cores.
jobs=${XDG_LEG_JOBS:-$((2 * $(nproc)))}
if [[ -n ${XDG_LEG_JDKS:-} ]]; then
    read -ra chosen <<<"$XDG_LEG_JDKS"
    for jdk in "${chosen[@]}"; do
        [[ " ${jdks[*]} " == *" $jdk "* ]] || { echo "debian-leg.sh: $name has no $jdk" >&2; exit 2; }
    done
    jdks=("${chosen[@]}")
fi
rm -rf "$base/suites"
mkdir -p "$base/suites"
# The long suites of every JDK first, so that the leg ends soon after them.
for pass in long other; do
    for jdk in "${jdks[@]}"; do
        natives=$(natives_of "$jdk")
        n=0
        for line in "${suites[@]}"; do
            n=$((n + 1))
            kind=${line%% *} group=${line#* }
            [[ $kind == long ]] || kind=other
            [[ $kind == "$pass" ]] || continue
            while [[ $(jobs -rp | wc -l) -ge $jobs ]]; do wait -n || true; done
            read -ra classes <<<"$group"
            log=$base/suites/$jdk.$n.log
            ( start=$SECONDS
              "${runner[@]}" "$source/tests/scripts/run-jvm-suite.sh" "$jdk_homes/$jdk" "$classpath" "$library_dir" \
                  "$natives" "$source/tests/gconf-seed.xml" "${classes[@]}" >"$log" 2>&1 ||
                  echo "$jdk: $group" >"$log.failed"
              echo "$((SECONDS - start)) s: ${group//$impl./}" >"$log.time" ) &
        done
    done
done
wait
failed=()
for jdk in "${jdks[@]}"; do
    echo "-- $jdk"
    cat "$base/suites/$jdk".*.log >"$base/suites-$jdk.log"
    { grep -E '^\[ +[0-9]+ tests (successful|failed|skipped)' "$base/suites-$jdk.log" || true; } |
        awk '{n[$4] += $2} END {printf "   %d tests successful, %d failed, %d skipped\n", n["successful"], n["failed"], n["skipped"]}'
    cat "$base/suites/$jdk".*.log.time | sort -rn | sed 's/^/   /'
done
for marker in "$base"/suites/*.failed; do
    [[ -e $marker ]] && failed+=("$(<"$marker")")
done
if [[ ${#failed[@]} -gt 0 ]]; then
    for jdk in "${jdks[@]}"; do cat "$base/suites-$jdk.log"; done
    printf 'debian-leg.sh: failed on %s\n' "${failed[@]}" >&2
    exit 1
fi

if $from_source; then
    echo "== 3. built from source with the README's commands ($SECONDS s into the leg)"
    rm -rf "$root$work/source/build"
    if ! in_root sh -c "cd $work/source && make demo && make test" >"$base/from-source.log" 2>&1; then
        cat "$base/from-source.log"
        echo "debian-leg.sh: make demo or make test failed on $name (the log above)" >&2
        exit 1
    fi
    tail -n 40 "$base/from-source.log"
fi
echo "$name: the packages and the JVM suites on ${jdks[*]} passed$($from_source && echo ", and make demo and make test from source"), in $SECONDS s"
