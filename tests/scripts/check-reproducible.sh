#!/bin/bash
# make reproducible: whether one commit's packages are the same bytes
# wherever they are built.  Two clones of HEAD, at paths of different
# lengths, each make the packages of the architectures named
# (packaging/make-packages.sh, the times from the commit); every .deb, RPM and
# tarball of the one must equal the other's.  The sysroots, inputs of the
# build, are copied from this checkout where it has them (else each clone
# makes its own from the mirror).
#
#   check-reproducible.sh DEBIAN_ARCH...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d /tmp/xdg-reproducible.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
clones=("$scratch/a" "$scratch/a-clone-at-a-longer-path/b")
for clone in "${clones[@]}"; do
    git clone -q "$checkout" "$clone"
    if [[ -d $checkout/build/sysroot ]]; then
        mkdir -p "$clone/build"
        cp -a "$checkout/build/sysroot" "$clone/build/"
    fi
    start=$SECONDS
    "$clone/packaging/make-packages.sh" "$@" >"$clone.log" 2>&1 ||
        { cat "$clone.log"; echo "check-reproducible.sh: the packages failed in $clone" >&2; exit 1; }
    echo "Made the packages in $clone ($((SECONDS - start)) s)"
done
failures=0
files=$(cd "${clones[0]}/build/packages" && ls)
[[ $files == "$(cd "${clones[1]}/build/packages" && ls)" ]] ||
    { echo "FAIL: the two builds made different files"; failures=1; }
for file in $files; do
    if cmp -s "${clones[0]}/build/packages/$file" "${clones[1]}/build/packages/$file"; then
        echo "same bytes: $file ($(sha256sum <"${clones[0]}/build/packages/$file" | cut -c1-16))"
    else
        echo "FAIL: $file differs between the two builds"
        failures=$((failures + 1))
    fi
done
[[ $failures -eq 0 ]] && echo "make reproducible: $(wc -w <<<"$files") packages, the same bytes from both paths"
exit $((failures > 0))
