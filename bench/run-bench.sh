#!/bin/bash
# Runs the benchmarks against the Release build in BUILD_DIR: two tables per
# installed amd64 JDK (GConf installed, and GConf not to be had), a third in a
# test Flatpak sandbox where the Settings portal can run here (as root, with
# the portal, its GTK backend and Xvfb installed), a fourth on an X display,
# and the kept answers' (KeptAnswers: the steady lookup against its floor in
# four kinds of session, 1 against 8 threads, 100 against 10,000 environment
# variables, and how soon a change is seen); then, where I386_BUILD_DIR is
# given, two per installed i386 JDK (the environment alone, since no C
# program of GConf can be built for i386 here, and GConf not to be had), all
# inside one private session; then callgrind's instruction counts for the
# conversion alone.  With XDG_BENCH_KEPT_ONLY=1, the kept answers' tables
# alone.
#
#   run-bench.sh BUILD_DIR [I386_BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$here/..
build=$(cd "$1" && pwd)
build_i386=
[[ -n ${2:-} ]] && build_i386=$(cd "$2" && pwd)
# GConf answers the GTK theme; the icon theme, which GConf lacks, is answered
# from GSettings; the unset key is in neither.
gconf_key=/desktop/gnome/interface/gtk_theme
gsettings_key=/desktop/gnome/interface/icon_theme
unset_key=/apps/xdgdirectory-bench/unset

portal=false portal_option=
if "$root/scripts/gconf-session.sh" --portal-runs; then portal=true portal_option=--portal; fi
# Everything runs inside one private session, seeded like the demo's.
if [[ -z ${XDG_BENCH_SESSION:-} ]]; then
    XDG_BENCH_SESSION=1 exec "$root/scripts/gconf-session.sh" --load "$root/demo/sample-gconf.xml" \
        --gsettings org.gnome.desktop.interface icon-theme Tango $portal_option -- "$0" "$@"
fi
# Where GConf is "not installed": an empty file of its name found first.
no_gconf=$(mktemp -d)
trap 'rm -rf "$no_gconf"' EXIT
: >"$no_gconf/libgconf-2.so.4"

# Every Java installation of an architecture (x86_64 or x86) that has the
# tool TOOL, one per feature version, as "VERSION HOME" lines, oldest first.
jdks_of() {
    local release home version
    declare -A seen=()
    for release in /usr/lib/jvm/*/release; do
        home=$(dirname "$release")
        [[ -L $home || ! -x $home/bin/$2 ]] && continue
        [[ $(sed -n 's/^OS_ARCH="\(.*\)"/\1/p' "$release") == "$1" ]] || continue
        version=$(sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$release")
        [[ $version -ge 17 && -z ${seen[$version]:-} ]] || continue
        seen[$version]=1
        echo "$version $home"
    done | sort -n
}
declare -A jdk_of_version=()
while read -r version home; do
    jdk_of_version[$version]=$home
done < <(jdks_of x86_64 javac)
versions=$(printf '%s\n' "${!jdk_of_version[@]}" | sort -n)
oldest=${jdk_of_version[$(head -n1 <<<"$versions")]}
newest=${jdk_of_version[$(tail -n1 <<<"$versions")]}

classes=$build/bench/classes
rm -rf "$classes" "$classes-ffm"
"$oldest/bin/javac" --release 17 -encoding UTF-8 -d "$classes" \
    "$root/java/org/velmarro/nolk/icons/impl/XdgDirectory.java" \
    "$here"/org/velmarro/nolk/icons/bench/{Bench,Floor,KeptAnswers}.java
if [[ $(tail -n1 <<<"$versions") -ge 22 ]]; then
    "$newest/bin/javac" --release 22 -encoding UTF-8 -d "$classes-ffm" \
        "$here/org/velmarro/nolk/icons/bench/FfmGetenv.java"
fi

export XDG_BENCH_ASCII=/usr/local/share:/usr/share
export XDG_BENCH_BMP=$'/home/j\xc3\xbcrgen/Donn\xc3\xa9es/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/share'
export XDG_BENCH_MULTILINGUAL=$'/home/j\xc3\xbcrgen/\xe5\x86\x99\xe7\x9c\x9f/\xf0\x9f\x98\x80/ic\xc3\xb4nes/\xf0\x9d\x84\x9e'
# The same text with its two supplementary characters as surrogate pairs.
export XDG_BENCH_PRE_ENCODED=$'/home/j\xc3\xbcrgen/\xe5\x86\x99\xe7\x9c\x9f/\xed\xa0\xbd\xed\xb8\x80/ic\xc3\xb4nes/\xed\xa0\xb4\xed\xb4\x9e'
unset XDG_BENCH_UNSET

echo "make bench, $(date -u +%Y-%m-%d), $(nproc) cores"
echo
# Every JVM touches its whole heap at start.  The first use of a page of a
# fresh heap costs a page fault, which in the first second of a run lands on
# whichever variant then allocates into new pages: batches of the same ASCII
# lookup took 135 to 350 ns a call in that second, and 135 ns after it.
jvm_options=(-XX:+AlwaysPreTouch)

# bench VERSION HOME BUILD ARGS...: the Bench class, with ARGS, in the JVM at
# HOME (of feature VERSION) and with the libraries of BUILD; FFM's downcall
# where the JDK has it (22 on).
bench() {
    local version=$1 home=$2 libraries=$3
    shift 3
    local options=("${jvm_options[@]}") classpath=$classes
    if [[ $version -ge 22 ]]; then
        options+=(--enable-native-access=ALL-UNNAMED)
        classpath+=:$classes-ffm
    fi
    ${XDG_BENCH_WRAPPER:-} "$home/bin/java" "${options[@]}" -Djava.library.path="$libraries:$libraries/bench" -cp "$classpath" \
        org.velmarro.nolk.icons.bench.Bench "$@"
}
# The GSettings tables, with GConf's library replaced by the empty file.
bench_without_gconf() {
    LD_LIBRARY_PATH=$no_gconf bench "$1" "$2" "$3" no-gconf "$3/bench/gsettings_lookup" \
        org.gnome.desktop.interface icon-theme "$gsettings_key"
}
# The portal's table, likewise, in a test Flatpak sandbox.
bench_in_sandbox() {
    LD_LIBRARY_PATH=$no_gconf XDG_BENCH_WRAPPER="$root/tests/scripts/flatpak-sandbox.sh org.velmarro.Bench" \
        bench "$1" "$2" "$3" portal "$3/bench/portal_lookup" org.gnome.desktop.interface icon-theme "$gsettings_key" Tango
}

# The X11 table: an Xvfb display of its own where xsettingsd publishes the
# icon theme, settings.ini holds the GTK theme, and the monospace font, which
# GTK does not read, comes from GSettings.
cat >"$no_gconf/x11-session.sh" <<'SESSION'
#!/bin/bash
printf 'Net/IconThemeName "Published"\n' >"$HOME/xsettingsd.conf"
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
printf '[Settings]\ngtk-theme-name=InIni\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
xsettingsd -c "$HOME/xsettingsd.conf" >/dev/null 2>&1 &
daemon=$!
sleep 1
status=0
"$@" || status=$?
kill "$daemon"
exit "$status"
SESSION
chmod +x "$no_gconf/x11-session.sh"
bench_on_x11() {
    LD_LIBRARY_PATH=$no_gconf XDG_BENCH_WRAPPER="$root/scripts/gconf-session.sh --display --gsettings
        org.gnome.desktop.interface monospace-font-name Mono -- $no_gconf/x11-session.sh" \
        bench "$1" "$2" "$3" display Published InIni \
            "$gsettings_key" /desktop/gnome/interface/gtk_theme /desktop/gnome/interface/monospace_font_name
}

# The kept answers, each session's GConf not to be had (but where
# kept_libraries is set, empty: GConf's own): KeptAnswers ARGS in the JVM at
# HOME (of feature VERSION), through the wrapper WRAPPER (-: none).
kept() {
    local version=$1 home=$2 wrapper=$3
    shift 3
    local options=("${jvm_options[@]}")
    [[ $version -lt 22 ]] || options+=(--enable-native-access=ALL-UNNAMED)
    [[ $wrapper == - ]] && wrapper=
    LD_LIBRARY_PATH=${kept_libraries-$no_gconf} $wrapper "$home/bin/java" "${options[@]}" -Djava.library.path="$build:$build/bench" \
        -cp "$classes" org.velmarro.nolk.icons.bench.KeptAnswers "$@"
}
# settings.ini alone on a display: the GTK theme, no manager.
cat >"$no_gconf/ini-session.sh" <<'SESSION'
#!/bin/bash
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
printf '[Settings]\ngtk-theme-name=InIni\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
exec "$@"
SESSION
chmod +x "$no_gconf/ini-session.sh"
mkdir -p "$no_gconf/empty-config"
on_display="$root/scripts/gconf-session.sh --display --"
kept_answers() {
    local version=$1 home=$2
    echo "The kept answers, JDK $version"
    kept "$version" "$home" "$on_display $no_gconf/x11-session.sh" steady "XSETTINGS (xsettingsd, Xvfb, bus, dconf)" "$gsettings_key"
    kept "$version" "$home" "env -u DISPLAY -u WAYLAND_DISPLAY" steady "GSettings (bus and dconf, no display)" "$gsettings_key"
    kept "$version" "$home" "$on_display $no_gconf/ini-session.sh" steady "settings.ini (Xvfb, no manager)" \
        /desktop/gnome/interface/gtk_theme
    kept "$version" "$home" "env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/xdg-bench XDG_CONFIG_HOME=$no_gconf/empty-config" \
        steady "the default (no bus, no display)" "$gsettings_key"
    kept_libraries='' kept "$version" "$home" "env -u DISPLAY -u WAYLAND_DISPLAY" steady "GConf (its daemon, bus)" "$gconf_key"
    kept "$version" "$home" "$on_display $no_gconf/x11-session.sh" stopped "$gsettings_key"
    kept "$version" "$home" "$on_display $no_gconf/x11-session.sh" idle "${XDG_BENCH_IDLE_SECONDS:-60}" "$gsettings_key"
    kept "$version" "$home" "$on_display" fresh xsettings "$gsettings_key" "$no_gconf/fresh-xsettingsd.conf"
    # The changes of dconf and of the portal change the icon theme, which the
    # later tables read: it is put back after them.
    local icon_theme
    icon_theme=$(gsettings get org.gnome.desktop.interface icon-theme)
    kept "$version" "$home" "env -u DISPLAY -u WAYLAND_DISPLAY" fresh dconf "$gsettings_key" org.gnome.desktop.interface icon-theme
    kept "$version" "$home" "$on_display $no_gconf/ini-session.sh" fresh ini /desktop/gnome/interface/gtk_theme
    # (GConf's GTK theme, which the GConf tables read, is put back too.)
    local gtk_theme
    gtk_theme=$(gconftool-2 --get "$gconf_key")
    kept_libraries='' kept "$version" "$home" "env -u DISPLAY -u WAYLAND_DISPLAY" fresh gconf "$gconf_key"
    gconftool-2 --type string --set "$gconf_key" "$gtk_theme"
    if $portal; then
        kept "$version" "$home" "$root/tests/scripts/flatpak-sandbox.sh org.velmarro.Bench" fresh portal "$gsettings_key" \
            org.gnome.desktop.interface icon-theme
    fi
    gsettings set org.gnome.desktop.interface icon-theme "$icon_theme"
    echo
}

# XDG_BENCH_KEPT_ONLY=1: the kept answers' tables alone, for one quick look.
if [[ -n ${XDG_BENCH_KEPT_ONLY:-} ]]; then
    for version in $versions; do
        kept_answers "$version" "${jdk_of_version[$version]}"
    done
    exit 0
fi
for version in $versions; do
    home=${jdk_of_version[$version]}
    bench "$version" "$home" "$build" gconf "$build/bench/gconf_lookup" "$gconf_key" "$gsettings_key" "$unset_key"
    bench_without_gconf "$version" "$home" "$build"
    if $portal; then bench_in_sandbox "$version" "$home" "$build"; fi
    if command -v xsettingsd Xvfb >/dev/null; then
        bench_on_x11 "$version" "$home" "$build"
        kept_answers "$version" "$home"
    fi
done
if [[ -n $build_i386 ]]; then
    while read -r version home; do
        bench "$version" "$home" "$build_i386" environment
        bench_without_gconf "$version" "$home" "$build_i386"
    done < <(jdks_of x86 java)
fi

if ! command -v valgrind >/dev/null; then
    echo "valgrind is not installed: no instruction counts"
    exit 0
fi
echo "Instructions of the conversion alone (callgrind), before NewStringUTF or NewString"
printf '%-13s %8s %14s %10s\n' input bytes instructions per-byte
for kind in ascii multilingual invalid; do
    for size in 16 256 4096 65536; do
        count=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect=convert_for_vm \
                "$build/bench/conversion_cost" "$kind" "$size" 2>&1 >/dev/null |
                sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
        printf '%-13s %8d %14d %10.2f\n' "$kind" "$size" "$count" "$(awk -v c="$count" -v s="$size" 'BEGIN {print c / s}')"
    done
done
