#!/bin/bash
# Says at once whether this machine allows what make test's suites need,
# before anything is installed or built: one line naming what is missing and
# what to do, and a failing exit status; nothing where all is there.
#
#   check-machine.sh PACKAGE[:ARCH][?]...
#
# - Root, or the packages named already installed: the suites' packages come
#   from apt, which needs root.
# - As root (where the suites use them): mount namespaces with private
#   propagation (the Flatpak sandbox, the legs), and PID namespaces with
#   their own /proc (each private session).  A plain chroot or a container
#   without CAP_SYS_ADMIN refuses them.
# - /proc, which the suites read (/proc/self/fd, the session's processes).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing() { echo "make test: this machine $1; $2" >&2; exit 1; }

[[ -r /proc/self/stat ]] || missing "has no /proc" "mount it (mount -t proc proc /proc), or run make test in a VM"

if [[ $(id -u) -ne 0 ]]; then
    # install-deps.sh prints the apt-get command where something is missing.
    "$here/install-deps.sh" "$@" >/dev/null 2>&1 ||
        missing "lacks packages make test needs, and installing them needs root" "run sudo make test"
    exit 0
fi

if ! error=$(unshare --mount --propagation private -- true 2>&1); then
    missing "refuses mount namespaces (unshare --mount: ${error##*: })" \
        "run make test in a VM, or in a container started with --privileged"
fi
if ! error=$(unshare --pid --fork --mount-proc -- true 2>&1); then
    missing "refuses PID namespaces (unshare --pid --mount-proc: ${error##*: })" \
        "run make test in a VM, or in a container started with --privileged"
fi
