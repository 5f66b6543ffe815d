#!/bin/bash
# Runs a command inside a private D-Bus session bus with a HOME of its own,
# so that the GConf daemon and dconf's service that the bus starts on demand
# read and write only a scratch database.  Each --load FILE is loaded with
# gconftool-2 first (where GConf is installed; Debian 13 has none), and each
# --gsettings SCHEMA KEY VALUE is set with gsettings.  The command gets the
# scratch XDG folders too, and the scratch HOME unless --keep-home is given,
# and finds the bus's process id in DBUS_SESSION_BUS_PID.
#
#   gconf-session.sh [--keep-home] [--load FILE]... [--gsettings SCHEMA KEY VALUE]... -- COMMAND [ARG]...
#
# The command's exit status is the script's.  The daemons and the bus are
# stopped by their process ids when the command ends.
set -euo pipefail

loads=()
settings=()
keep_home=false
while [[ $# -gt 0 ]]; do
    case $1 in
        --load) loads+=("$2"); shift 2 ;;
        --gsettings) settings+=("$2" "$3" "$4"); shift 4 ;;
        --keep-home) keep_home=true; shift ;;
        --) shift; break ;;
        *) echo "gconf-session.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
[[ $# -gt 0 ]] || { echo "gconf-session.sh: no command given" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/xdg-gconf.XXXXXX")
bus_pid=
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
        local daemons
        daemons="$(owner_pid org.gnome.GConf) $(owner_pid ca.desrt.dconf)"
        # The scratch databases are thrown away, so the daemons need not
        # finish their slow orderly exits: they get a moment, then SIGKILL.
        for pid in $daemons $bus_pid; do kill "$pid" 2>/dev/null || true; done
        for pid in $daemons $bus_pid; do
            for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
            ! kill -0 "$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
        done
    fi
    rm -rf "$work"
}
trap stop_session EXIT

scratch=(HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/home/.config")
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_PID

cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <standard_session_servicedirs/>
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
status=0
"$@" || status=$?
exit "$status"
