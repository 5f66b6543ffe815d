#!/bin/bash
# Runs a command inside a private D-Bus session bus with a HOME of its own,
# so that the GConf daemon and dconf's service that the bus starts on demand
# read and write only a scratch database.  Each --load FILE is loaded with
# gconftool-2 first (where GConf is installed; Debian 13 has none), and each
# --gsettings SCHEMA KEY VALUE is set with gsettings.  The command gets the
# scratch XDG folders too, and the scratch HOME unless --keep-home is given,
# and finds the bus's process id in DBUS_SESSION_BUS_PID.
#
# --portal readies the Settings portal, which the bus starts at the first
# call (xdg-desktop-portal and its GTK backend): an Xvfb display for the
# backend, passed to the bus's activation environment with the desktop's name
# and the system's data folders (the command's XDG_DATA_DIRS are not the
# portal's), with --portal-data DIR in front of them.  --portal-exec PROGRAM
# has the bus start PROGRAM for the portal instead ("" : no portal installed).
#
# --display starts an Xvfb display for the command too: its DISPLAY, and the
# display's process id in XDG_DISPLAY_PID.  Without it the command has no
# display (DISPLAY and WAYLAND_DISPLAY unset), whatever the caller had.
#
# `gconf-session.sh --portal-runs` says by its exit status alone whether
# --portal can work here: as root (the tests' sandbox is a mount namespace),
# with the portal, its GTK backend and Xvfb installed.
#
#   gconf-session.sh [--keep-home] [--load FILE]... [--gsettings SCHEMA KEY VALUE]...
#                    [--portal [--portal-data DIR] [--portal-exec PROGRAM]] [--display] -- COMMAND [ARG]...
#
# The command's exit status is the script's.  The daemons, the display and
# the bus are stopped by their process ids when the command ends, or when the
# script is ended by SIGTERM, SIGINT or SIGHUP.
set -euo pipefail

if [[ ${1:-} == --portal-runs ]]; then
    [[ $(id -u) -eq 0 && -x /usr/libexec/xdg-desktop-portal && -x /usr/libexec/xdg-desktop-portal-gtk ]] &&
        command -v Xvfb >/dev/null
    exit
fi

# As root, the session runs in a PID namespace of its own: whatever way it
# ends (its script killed, a test's time run out, an interrupted make), the
# kernel ends every process of it, the daemons too, which the bus starts and
# which are not the script's descendants.
# (Process id 1 is the namespace's first process: the script, started anew.)
if [[ $$ -ne 1 && $(id -u) -eq 0 ]] && unshare --pid --fork --mount --mount-proc true 2>/dev/null; then
    exec unshare --pid --fork --kill-child --mount --mount-proc --propagation private -- "$0" "$@"
fi
if [[ $$ -eq 1 ]]; then
    # A JVM keeps its counters in /tmp/hsperfdata_USER/PID, which a JVM of
    # another namespace with the same process id would open too (and warn):
    # the session's JVMs get a folder of their own.
    perf_data=/tmp/hsperfdata_$(id -un)
    mkdir -p "$perf_data"
    mount -t tmpfs -o mode=755,size=64m tmpfs "$perf_data" 2>/dev/null || true
fi

loads=()
settings=()
keep_home=false
portal=false portal_data= portal_exec=- display=false
while [[ $# -gt 0 ]]; do
    case $1 in
        --load) loads+=("$2"); shift 2 ;;
        --gsettings) settings+=("$2" "$3" "$4"); shift 4 ;;
        --keep-home) keep_home=true; shift ;;
        --portal) portal=true; shift ;;
        --display) display=true; shift ;;
        --portal-data) portal_data=$2; shift 2 ;;
        --portal-exec) portal_exec=$2; shift 2 ;;
        --) shift; break ;;
        *) echo "gconf-session.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
[[ $# -gt 0 ]] || { echo "gconf-session.sh: no command given" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/xdg-gconf.XXXXXX")
bus_pid= display_pid=
# The session's daemons, by the bus names they own.
daemon_names=(org.gnome.GConf ca.desrt.dconf org.freedesktop.portal.Desktop org.freedesktop.impl.portal.desktop.gtk
              org.freedesktop.impl.portal.PermissionStore org.freedesktop.portal.Documents)
# The process id of the bus's client that owns NAME, asked of the bus.
owner_pid() {
    local reply
    reply=$(env -u LD_PRELOAD dbus-send --session --print-reply --dest=org.freedesktop.DBus \
            /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID \
            "string:$1" 2>/dev/null || true)
    sed -n 's/^ *uint32 \([0-9]*\)$/\1/p' <<<"$reply"
}
stop_session() {
    if [[ -n $bus_pid ]]; then
        # The daemons are found through the bus, never by their names.
        local daemons= name
        for name in "${daemon_names[@]}"; do daemons+=" $(owner_pid "$name")"; done
        # The scratch databases are thrown away, so the daemons need not
        # finish their slow orderly exits: they get a moment, then SIGKILL.
        # One a test stopped (SIGSTOP) is woken to hear it.
        for pid in $daemons $display_pid $bus_pid; do kill "$pid" 2>/dev/null || true; kill -CONT "$pid" 2>/dev/null || true; done
        for pid in $daemons $display_pid $bus_pid; do
            for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
            ! kill -0 "$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
        done
    fi
    if [[ $$ -eq 1 ]]; then
        # Others the bus started (xfconfd, which writes its store under the
        # home as it ends) would still be writing while the folder goes: in
        # the session's own namespace every process but this one ends first.
        kill -KILL -1 2>/dev/null || true
        local p state alive=true
        for _ in {1..100}; do
            alive=false
            for p in /proc/[0-9]*; do
                # (stderr first: a process that has just ended takes its stat along)
                [[ ${p#/proc/} -ne 1 ]] && read -r _ _ state _ 2>/dev/null <"$p/stat" && [[ $state != Z ]] && alive=true
            done
            $alive || break
            sleep 0.01
        done
    fi
    # The document portal mounts a FUSE file system on run/doc, which a
    # killed portal leaves behind, and rm cannot remove a mount point.
    if grep -q " $work/run/doc " /proc/self/mounts 2>/dev/null; then
        umount -l "$work/run/doc" 2>/dev/null || fusermount -uz "$work/run/doc" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop_session EXIT

scratch=(HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/home/.config")
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_PID

# The bus starts the services of the system's folder, or of a copy without
# the portal's (and with PROGRAM's in its place) where --portal-exec is given.
services="<standard_session_servicedirs/>"
if [[ $portal_exec != - ]]; then
    mkdir "$work/services"
    cp /usr/share/dbus-1/services/*.service "$work/services/"
    rm -f "$work/services/org.freedesktop.portal.Desktop.service"
    if [[ -n $portal_exec ]]; then
        printf '[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=%s\n' "$portal_exec" \
            >"$work/services/org.freedesktop.portal.Desktop.service"
    fi
    services="<servicedir>$work/services</servicedir>"
fi
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  $services
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

# The bus and the daemons it starts are never run with a preloaded sanitizer
# runtime: that is meant for the command alone.
env -u LD_PRELOAD "${scratch[@]}" dbus-daemon --config-file="$work/bus.conf" --fork \
    --print-address=3 --print-pid=4 3>"$work/address" 4>"$work/pid"
bus_pid=$(<"$work/pid")
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/address")
export DBUS_SESSION_BUS_ADDRESS

if $portal || $display; then
    # Xvfb names its display on the descriptor given, once it listens.
    env -u LD_PRELOAD Xvfb -displayfd 5 -nolisten tcp -screen 0 640x480x24 5>"$work/display" >/dev/null 2>&1 &
    display_pid=$!
    disown "$display_pid"  # a test may kill it: no job report of it on stderr
    for _ in $(seq 500); do [[ -s $work/display ]] && break; sleep 0.02; done
    [[ -s $work/display ]] || { echo "gconf-session.sh: Xvfb did not start" >&2; exit 1; }
fi
if $portal; then
    # Portals from 1.18 on choose their backend by this file, older ones by the desktop's name.
    mkdir -p "$work/home/.config/xdg-desktop-portal"
    printf '[preferred]\ndefault=gtk\n' >"$work/home/.config/xdg-desktop-portal/portals.conf"
    env -u LD_PRELOAD "${scratch[@]}" dbus-update-activation-environment "DISPLAY=:$(head -n1 "$work/display")" \
        XDG_CURRENT_DESKTOP=GNOME "XDG_DATA_DIRS=${portal_data:+$portal_data:}/usr/local/share:/usr/share"
fi
if command -v gconftool-2 >/dev/null; then
    for file in "${loads[@]}"; do
        env -u LD_PRELOAD "${scratch[@]}" gconftool-2 --load "$file" >/dev/null
    done
fi
for ((i = 0; i < ${#settings[@]}; i += 3)); do
    env -u LD_PRELOAD "${scratch[@]}" gsettings set "${settings[i]}" "${settings[i + 1]}" "${settings[i + 2]}"
done

# dconf's client reads the user database under XDG_CONFIG_HOME, so the
# command shares the scratch one even where it keeps its own HOME.
export "${scratch[@]:1}"
$keep_home || export "${scratch[0]}"
export DBUS_SESSION_BUS_PID=$bus_pid
if $display; then
    export DISPLAY=:$(head -n1 "$work/display") XDG_DISPLAY_PID=$display_pid
fi
status=0
"$@" || status=$?
exit "$status"
