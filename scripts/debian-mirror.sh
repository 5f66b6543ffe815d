#!/bin/bash
# Prints the Debian mirror this machine's own apt uses for its release's
# main component, or fails where apt's sources name none.
set -euo pipefail
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=$(apt-cache policy | awk -v suite="$codename/main" '$3 == suite {print $2; exit}')
[[ -n $mirror ]] || { echo "debian-mirror.sh: no Debian mirror in apt's sources" >&2; exit 1; }
echo "$mirror"
