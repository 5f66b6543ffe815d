#!/bin/bash
# Makes the shipped packages of each architecture named, in build/packages/:
# its release preset's build, that build's ELF check, then its .deb and RPM
# (CPack) and its tarball.
#
# The packages' times are SOURCE_DATE_EPOCH where the caller set it, else the
# commit's time, else the day of the newest CHANGELOG.md entry (a source tree
# without git): so one commit gives the same bytes wherever it is built.
# build/packages.made says what they were made from (the commit, whether the
# tree was clean, the architectures), so that make reproducible can take them
# as one of its two builds.
#
#   make-packages.sh DEBIAN_ARCH...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/.."
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
        SOURCE_DATE_EPOCH=$(date -u -d "$(sed -n 's/^## [0-9][^ ]* - //p' CHANGELOG.md | head -n 1)" +%s)
fi
export SOURCE_DATE_EPOCH
rm -rf build/packages build/packages.made
for arch in "$@"; do
    preset=release-$arch
    [[ $arch != amd64 ]] || preset=release
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    ctest --preset "$preset"
    cpack --preset "$preset"
    packaging/make-tarball.sh build/packages/*_"$arch".deb
done
rm -rf build/packages/_CPack_Packages
if commit=$(git rev-parse HEAD 2>/dev/null); then
    clean=dirty
    [[ -n $(git status --porcelain --untracked-files=normal 2>/dev/null) ]] || clean=clean
    echo "$commit $clean $SOURCE_DATE_EPOCH $*" >build/packages.made
fi
