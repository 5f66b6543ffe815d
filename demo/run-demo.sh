#!/bin/bash
# Runs the demo program against the library in BUILD_DIR.
#
#   run-demo.sh BUILD_DIR [NAME | /GCONF/KEY]...
#
# With a session bus that answers, it reads the user's own GConf database;
# without one it starts a private session seeded with a sample icon theme.
# Where GConf is not installed (Debian 13) its keys answer null, and it says so.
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
    echo "Reading your own GConf database through the session bus."
    echo
    exec "${command[@]}"
fi
if ! command -v gconftool-2 >/dev/null || ! command -v dbus-daemon >/dev/null; then
    echo "GConf is not installed here: the library loads without it, and GConf keys answer null."
    echo
    exec "${command[@]}"
fi
echo "No session bus: using a private one with its own GConf database,"
echo "seeded with a sample icon theme (Tango)."
echo
exec "$here/../scripts/gconf-session.sh" --keep-home --load "$here/sample-gconf.xml" -- "${command[@]}"
