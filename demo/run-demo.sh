#!/bin/bash
# Runs the demo program against the library in BUILD_DIR.
#
#   run-demo.sh BUILD_DIR [NAME | /GCONF/KEY]...
#
# With a session bus that answers, it reads the user's own settings; without
# one it starts a private session, its GConf seeded with a GTK theme and its
# GSettings with an icon theme.  Where GConf is not installed (Debian 13),
# GSettings answers alone, and it says so.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift

java=$(sed -n 's/^Java_JAVA_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
options=(-Djava.library.path="$build" -cp "$build/demo/classes")
# JDK 22 and later warn on native access unless the caller allows it.
feature=$(sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$(dirname "$(dirname "$(readlink -f "$java")")")/release")
if [[ ${feature:-0} -ge 22 ]]; then options+=(--enable-native-access=ALL-UNNAMED); fi
command=("$java" "${options[@]}" org.velmarro.nolk.icons.demo.XdgDirectoryDemo "$@")

if [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] && dbus-send --session --print-reply --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1; then
    echo "Reading your own settings (GConf, and GSettings where GConf has none) through your session bus."
    echo
    exec "${command[@]}"
fi
if ! command -v dbus-daemon >/dev/null; then
    echo "No session bus, and none to start: GConf and GSettings keys answer null."
    echo
    exec "${command[@]}"
fi
if command -v gconftool-2 >/dev/null; then
    echo "No session bus: using a private one with its own GConf database (a GTK theme,"
    echo "Clearlooks) and GSettings database (an icon theme, Tango, which GConf does not have)."
else
    echo "GConf is not installed here: GConf keys answer from GSettings, where GNOME maps them."
    echo "No session bus: using a private one with its own GSettings database (an icon theme, Tango)."
fi
echo
exec "$here/../scripts/gconf-session.sh" --keep-home --load "$here/sample-gconf.xml" \
    --gsettings org.gnome.desktop.interface icon-theme Tango -- "${command[@]}"
