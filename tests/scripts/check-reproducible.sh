#!/bin/bash
# make reproducible: whether one commit's packages are the same bytes
# wherever they are built.  Two builds of HEAD, at paths of different
# lengths, each make the packages of the architectures named
# (packaging/make-packages.sh, the times from the commit); every .deb, RPM and
# tarball of the one must equal the other's.  Where this checkout's own
# build/packages were made from HEAD in a clean tree for the same
# architectures (build/packages.made says so, as make package leaves it in
# CI), they are the first build, and one clone at another path makes the
# second; else two clones make both.  The sysroots, inputs of the build, are
# copied from this checkout where it has them (else each clone makes its own
# from the mirror).
#
#   check-reproducible.sh DEBIAN_ARCH...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d /tmp/xdg-reproducible.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
clones=("$scratch/a" "$scratch/a-clone-at-a-longer-path/b")
builds=("$scratch/a/build/packages" "$scratch/a-clone-at-a-longer-path/b/build/packages")
made=$(cat "$checkout/build/packages.made" 2>/dev/null || true)
if [[ $made == "$(git -C "$checkout" rev-parse HEAD) clean $(git -C "$checkout" log -1 --format=%ct) $*" &&
      -z $(git -C "$checkout" status --porcelain --untracked-files=normal) ]]; then
    # This checkout's packages are the first build; the clone's path must be
    # of another length than the checkout's.
    second=$scratch/b
    [[ ${#second} -ne ${#checkout} ]] || second=$scratch/bb
    clones=("$second")
    builds=("$checkout/build/packages" "$second/build/packages")
    echo "The first build: this checkout's own packages, made from $(git -C "$checkout" rev-parse --short HEAD) (${#checkout} characters of path)"
fi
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
files=$(cd "${builds[0]}" && ls)
[[ $files == "$(cd "${builds[1]}" && ls)" ]] ||
    { echo "FAIL: the two builds made different files"; failures=1; }
for file in $files; do
    if cmp -s "${builds[0]}/$file" "${builds[1]}/$file"; then
        echo "same bytes: $file ($(sha256sum <"${builds[0]}/$file" | cut -c1-16))"
    else
        echo "FAIL: $file differs between the two builds"
        failures=$((failures + 1))
    fi
done
[[ $failures -eq 0 ]] && echo "make reproducible: $(wc -w <<<"$files") packages, the same bytes from both paths"
exit $((failures > 0))
