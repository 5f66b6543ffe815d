#!/bin/bash
# Runs a command as a Flatpak application sees the machine: in a mount
# namespace whose root is an overlay of this machine's (on a tmpfs, so that
# nothing is written to the real root) that adds /.flatpak-info, with
# XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME under ~/.var/app/APP_ID,
# as Flatpak sets them.  The session bus, its portal and the process ids are
# the machine's: the portal finds the caller's /.flatpak-info through
# /proc/PID/root, and the instance's bwrapinfo.json under the caller's
# XDG_RUNTIME_DIR, as Flatpak leaves them.  Needs root (a mount namespace).
#
#   flatpak-sandbox.sh APP_ID COMMAND [ARG]...
#
# The command's exit status is the script's.
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: flatpak-sandbox.sh APP_ID COMMAND [ARG]..." >&2; exit 2; }
app=$1
shift
[[ $app =~ ^[A-Za-z0-9_.-]+$ ]] || { echo "flatpak-sandbox.sh: not an application id: $app" >&2; exit 2; }
[[ -n ${XDG_RUNTIME_DIR:-} && -n ${HOME:-} ]] || { echo "flatpak-sandbox.sh: needs HOME and XDG_RUNTIME_DIR" >&2; exit 2; }

# A preloaded sanitizer runtime is meant for the command alone.
if [[ -n ${LD_PRELOAD:-} ]]; then export XDG_SANDBOX_PRELOAD=$LD_PRELOAD; unset LD_PRELOAD; fi
if [[ -z ${XDG_SANDBOX_NAMESPACE:-} ]]; then
    exec env XDG_SANDBOX_NAMESPACE=1 unshare --mount --propagation private -- "$0" "$app" "$@"
fi
unset XDG_SANDBOX_NAMESPACE

scratch=$(mktemp -d "${TMPDIR:-/tmp}/xdg-sandbox.XXXXXX")
# The instance is named by this script's process id.
instance=$$
# The tmpfs holds the overlay and the machine's folders bound into it: it is
# detached whole, never emptied file by file.
leave() {
    umount -l "$scratch" 2>/dev/null || true
    mountpoint -q "$scratch" || rmdir "$scratch" 2>/dev/null || true
    rm -rf "$XDG_RUNTIME_DIR/.flatpak/$instance"
}
trap leave EXIT
mount -t tmpfs tmpfs "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"
# The overlay shows the root's own file system only: the machine's other
# mounts (and the folders the command works in) are bound in as they are.
for folder in /proc /sys /dev /run /tmp "${TMPDIR:-}" "$HOME" "$XDG_RUNTIME_DIR" "$PWD"; do
    [[ -n $folder && -d $folder ]] || continue
    mkdir -p "$scratch/root$folder"
    mount --rbind "$folder" "$scratch/root$folder"
done
cat >"$scratch/root/.flatpak-info" <<INFO
[Application]
name=$app
runtime=runtime/org.freedesktop.Platform/x86_64/24.08

[Instance]
instance-id=$instance
INFO
mkdir -p "$XDG_RUNTIME_DIR/.flatpak/$instance"
printf '{"child-pid": %d}\n' "$instance" >"$XDG_RUNTIME_DIR/.flatpak/$instance/bwrapinfo.json"

base=$HOME/.var/app/$app
mkdir -p "$base/config" "$base/data" "$base/cache"
status=0
XDG_CONFIG_HOME=$base/config XDG_DATA_HOME=$base/data XDG_CACHE_HOME=$base/cache \
    chroot "$scratch/root" env -C "$PWD" -u XDG_SANDBOX_PRELOAD ${XDG_SANDBOX_PRELOAD:+LD_PRELOAD="$XDG_SANDBOX_PRELOAD"} \
    "$@" || status=$?
exit "$status"
