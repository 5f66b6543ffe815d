#!/bin/bash
# Runs JUnit test classes in a real JVM with -Xcheck:jni, inside a private
# session (a bus, GConf's daemon where GConf is installed, and dconf) where
# there is a bus to run, and fails on any JNI complaint the VM prints, since
# HotSpot reports JNI misuse but keeps running.
#
#   run-jvm-suite.sh JAVA_HOME CLASSPATH LIBRARY_DIR TEST_NATIVES_DIR SEED_FILE CLASS|--OPTION...
#
# The tests run through SuiteLauncher, a thin front to JUnit's launcher.
# LIBRARY_DIR "-" leaves java.library.path at the JVM's default, where an
# installed package puts the library.  TEST_NATIVES_DIR holds the tests' own
# native helpers.  Options (--include-tag=slow, --exclude-tag=slow) choose
# tests by tag.  XDG_JVM_PRELOAD, when set, is preloaded into the JVM (a
# sanitizer runtime).  XDG_JVM_EMULATOR, when set, is the command that runs
# another architecture's JVM (`qemu-aarch64-static -L ROOT`, JAVA_HOME then
# inside ROOT); the suite's child JVMs are started through it too.
#
# The variables below are the environment cases of EnvironmentTest, set here
# as raw bytes because Java cannot set its own environment.
set -euo pipefail
java_home=$1 classpath=$2 library_dir=$3 test_natives=$4 seed=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)

export LC_ALL=C.UTF-8
unset XDG_T_UNSET
export XDG_T_EMPTY=
export XDG_T_SPACE=' '
export XDG_T_EQUALS='a=b=c'
export XDG_T_UPPER=upper
export XDG_T_BMP=$'Gr\xc3\xbc\xc3\x9fe \xe4\xb8\x96\xe7\x95\x8c'
export XDG_T_SUPPLEMENTARY=$'a\xf0\x9f\x98\x80b\xf0\x9d\x84\x9e'
export XDG_T_LATIN1=$'caf\xe9'
export XDG_T_TRUNCATED=$'ab\xe2\x82'
export XDG_T_INVALID_MIX=$'\x80\xbfx\xf0\x9f\x98\x80\xff'
export XDG_T_SURROGATE_FORMS=$'\xed\xa0\xbd\xed\xb8\x80'
export XDG_T_MODIFIED_NUL=$'a\xc0\x80b'

session_script=$(cd "$here/../../scripts" && pwd)/gconf-session.sh
bus=false gconf=false gsettings=false
if command -v dbus-daemon >/dev/null; then bus=true; fi
# The JVM's architecture, as Debian's library folders name it
# (architectures.tsv; one it lacks is an error).
triplet=$("$here/../../scripts/architecture.sh" triplet jdk="$(sed -n 's/^OS_ARCH="\(.*\)"/\1/p' "$java_home/release")")
emulator=()
root=
if [[ -n ${XDG_JVM_EMULATOR:-} ]]; then
    read -ra emulator <<<"$XDG_JVM_EMULATOR"
    root=${emulator[-1]}
fi
# GConf answers where its daemon and the JVM's architecture's client are
# installed (Debian has no GConf client for riscv64); GSettings (defaults, at
# least) wherever GIO is there for the JVM's architecture, bus or not.
if $bus && command -v gconftool-2 >/dev/null && [[ -e $root/usr/lib/$triplet/libgconf-2.so.4 ]]; then gconf=true; fi
if [[ -e $root/usr/lib/$triplet/libgio-2.0.so.0 ]]; then gsettings=true; fi
# The Settings portal runs for a sandboxed child JVM where the session can
# start it, and not for an emulated JVM.
portal=false
if $bus && [[ -z $root ]] && "$session_script" --portal-runs; then portal=true; fi
# The XSETTINGS cases run where a display, the JVM's libxcb and GTK 3 for
# python3 (their oracle) are installed, and not for an emulated JVM.
xsettings=false
if $bus && [[ -z $root && -e /usr/lib/$triplet/libxcb.so.1 ]] && command -v Xvfb >/dev/null &&
    /usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0")' 2>/dev/null; then
    xsettings=true
fi
options=(-Xcheck:jni -cp "$classpath" "-Dxdg.session.script=$session_script" "-Dxdg.gconf.seed=$seed"
         "-Dxdg.test.natives=$test_natives" "-Dxdg.bus.available=$bus" "-Dxdg.gconf.available=$gconf"
         "-Dxdg.gsettings.available=$gsettings" "-Dxdg.triplet=$triplet" "-Dxdg.portal.available=$portal"
         "-Dxdg.sandbox.script=$here/flatpak-sandbox.sh" "-Dxdg.portal.data=$test_natives/portal-data"
         "-Dxdg.xsettings.available=$xsettings" "-Dxdg.gtk.oracle=$here/gtk-settings.py")
[[ $library_dir == - ]] || options+=("-Djava.library.path=$library_dir")
# Temporary files go where TMPDIR says, as the session's do.
[[ -z ${TMPDIR:-} ]] || options+=("-Djava.io.tmpdir=$TMPDIR")
# An emulated JVM starts programs by fork and exec: its spawn helper is of
# its own architecture, which the kernel cannot run.
# An emulated JVM compiles with C1 alone and collects with one thread: that
# spares about a fifth of an emulated suite's time (measured on arm64) and
# changes nothing the suites check.
if [[ ${#emulator[@]} -gt 0 ]]; then
    options+=("-Dxdg.jvm.emulator=$XDG_JVM_EMULATOR" -Djdk.lang.Process.launchMechanism=FORK
              -XX:TieredStopAtLevel=1 -XX:+UseSerialGC)
fi
# JDK 22 and later warn on native access unless the caller allows it.
feature=$(sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$java_home/release")
if [[ ${feature:-0} -ge 22 ]]; then options+=(--enable-native-access=ALL-UNNAMED); fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The tests' own GSettings schemas and map come first in XDG_DATA_DIRS.
export XDG_DATA_DIRS=$test_natives/gsettings-data:/usr/local/share:/usr/share
session=()
if $bus; then session=("$session_script" --load "$seed" --); fi
status=0
"${session[@]}" env ${XDG_JVM_PRELOAD:+LD_PRELOAD="$XDG_JVM_PRELOAD"} "${emulator[@]}" "$java_home/bin/java" "${options[@]}" \
    org.velmarro.nolk.icons.impl.SuiteLauncher "$@" >"$log" 2>&1 || status=$?
cat "$log"
# (A signal handler of the JVM's own found changed, in JDK 11's and 17's
# words; SIGINT, SIGTERM, SIGHUP and SIGQUIT a harness may start it ignoring.)
if grep -q -e 'WARNING in native method' -e 'FATAL ERROR' -e '^WARNING:' \
        -E -e 'Warning: SIG(PIPE|SEGV|BUS|FPE|ILL|XFSZ|USR2|TRAP) handler' "$log"; then
    echo "run-jvm-suite.sh: the VM reported JNI misuse, a signal handler changed, or warned" >&2
    exit 1
fi
exit "$status"
