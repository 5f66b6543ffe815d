#!/bin/bash
# Installs the Debian packages named on the command line that are missing.
# Does nothing when all are installed; runs apt-get only when something is
# missing, and as a non-root user prints the commands to run and stops.
# A package named NAME:i386 makes i386 a foreign architecture first.
set -euo pipefail

missing=()
for package in "$@"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [[ $status == installed ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

add_architecture=
if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    add_architecture="dpkg --add-architecture i386"
fi
command="apt-get install -y --no-install-recommends ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
    echo "Missing Debian packages. Run as root:" >&2
    echo "  ${add_architecture:+$add_architecture && }apt-get update && $command" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
[[ -z $add_architecture ]] || $add_architecture
apt-get update -q >/dev/null
$command -q
