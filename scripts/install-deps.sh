#!/bin/bash
# Installs the Debian packages named on the command line that are missing.
# Does nothing when all are installed; runs apt-get only when something is
# missing, and as a non-root user prints the commands to run and stops.
#
#   install-deps.sh [--coexist] PACKAGE[:ARCH][?]...
#
# A package named NAME:i386 makes i386 a foreign architecture first.  A name
# ending in "?" is optional: installed where the distribution has it (GConf,
# which Debian 13 no longer ships), passed over where it has not.
#
# --coexist installs nothing: it asks apt to simulate installing all the
# packages named at once, and fails if that would remove any package, so
# that no target's packages uninstall another's.
set -euo pipefail
coexist=false
if [[ ${1:-} == --coexist ]]; then coexist=true; shift; fi

native=$(dpkg --print-architecture)

# Whether the package is installed for the architecture asked for (the
# machine's own where none is given; "all" for packages of no architecture).
# dpkg-query prints a line for each architecture a package is installed for.
installed() {
    local name=${1%%:*} arch=$native
    [[ $1 == *:* ]] && arch=${1#*:}
    dpkg-query -W -f='${db:Status-Status} ${Architecture}\n' "$name" 2>/dev/null |
        grep -qx -e "installed $arch" -e "installed all"
}

# Whether apt knows a version of the package that it could install.
available() {
    local candidate
    candidate=$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: *//p')
    [[ -n $candidate && $candidate != "(none)" ]]
}

# Whether apt's package lists have been fetched on this machine.
lists_fetched() {
    compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null
}

# Whether a package named is an i386 one while i386 is no foreign
# architecture yet.
needs_i386() {
    [[ " $* " == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386
}

# One install at a time on the machine (two checkouts' runs, say): apt's own
# locks make a second `apt-get update` fail rather than wait.
lock_installs() {
    exec 9>/run/lock/xdg-install-deps.lock
    flock 9
}

# Waits for dpkg's lock rather than fail where another install is running.
apt=(apt-get -q -o DPkg::Lock::Timeout=600)

if $coexist; then
    lock_installs
    if needs_i386 "$@"; then
        dpkg --add-architecture i386
        "${apt[@]}" update >/dev/null
    elif ! lists_fetched; then
        "${apt[@]}" update >/dev/null
    fi
    wanted=()
    for package in "$@"; do
        if [[ $package != *\? ]] || available "${package%\?}"; then wanted+=("${package%\?}"); fi
    done
    if ! plan=$(apt-get -s install --no-install-recommends "${wanted[@]}" 2>&1); then
        echo "$plan" >&2
        echo "install-deps.sh: the project's packages cannot be installed together" >&2
        exit 1
    fi
    removals=$(sed -n 's/^Remv //p' <<<"$plan")
    if [[ -n $removals ]]; then
        echo "install-deps.sh: installing the project's packages together would remove:" >&2
        echo "$removals" >&2
        exit 1
    fi
    echo "The project's ${#wanted[@]} packages install together; apt would remove nothing."
    exit 0
fi

missing=() optional=()
for package in "$@"; do
    if [[ $package == *\? ]]; then
        installed "${package%\?}" || optional+=("${package%\?}")
    else
        installed "$package" || missing+=("$package")
    fi
done
# Optional packages the package lists do not have need no update to be passed
# over; where no lists have been fetched yet, they are fetched first.
wanted=()
for package in "${optional[@]}"; do
    if ! lists_fetched || available "$package"; then wanted+=("$package"); fi
done
[[ ${#missing[@]} -eq 0 && ${#wanted[@]} -eq 0 ]] && exit 0

add_architecture=
if needs_i386 "${missing[@]}" "${wanted[@]}"; then
    add_architecture="dpkg --add-architecture i386"
fi
if [[ $(id -u) -ne 0 ]]; then
    echo "Missing Debian packages. Run as root:" >&2
    echo "  ${add_architecture:+$add_architecture && }apt-get update && apt-get install --no-install-recommends ${missing[*]} ${wanted[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
lock_installs
[[ -z $add_architecture ]] || $add_architecture
"${apt[@]}" update >/dev/null
for package in "${wanted[@]}"; do
    if available "$package"; then missing+=("$package"); else echo "Not in this distribution, passed over: $package"; fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
echo "Installing: ${missing[*]}"
"${apt[@]}" install -y --no-install-recommends "${missing[@]}"
