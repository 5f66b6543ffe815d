#!/bin/bash
# Makes a sysroot to build the shipped library against: the C library and
# GLib's headers of one Debian release for one architecture, unpacked from
# Debian's own packages.  A library linked against an old C library asks only
# for the symbol versions that C library has, so it loads on every newer one.
#
#   make-sysroot.sh ARCH SUITE DIR [PACKAGE...]
#
# ARCH is a Debian architecture (amd64, i386, ...), SUITE a Debian release
# (bullseye, bookworm, trixie).  The packages are fetched with apt-get into a state of
# their own under DIR (the machine's own apt sources and state are not
# touched), checked against Debian's archive keyring, and unpacked with
# dpkg-deb: nothing is installed and nothing of ARCH is run.  A finished
# sysroot carries a stamp of what it was made from; run again, the script
# does nothing.
#
# Given packages, the root holds those too, with everything they depend on:
# a root to run that architecture's programs in under qemu-user (a JVM, say,
# with `qemu-ARCH-static -L DIR DIR/usr/lib/jvm/.../bin/java`).  Their
# GSettings schemas are compiled with this machine's glib-compile-schemas.
set -euo pipefail
arch=$1 suite=$2
mkdir -p "$3"
dir=$(cd "$3" && pwd)
shift 3
extra=("$@")

# What a sysroot holds: the C library, its headers and the kernel's, libgcc_s
# (which the compiler's link line names), and GLib's headers with the
# pkg-config files that pkg-config needs to give their folders.
# (GLib's headers are in libgio-2.0-dev from Debian 13 on.)
packages=(libc6 libc6-dev linux-libc-dev libgcc-s1)
case $suite in
    bullseye) packages+=(libglib2.0-dev libpcre3-dev) ;;
    bookworm) packages+=(libglib2.0-dev libpcre2-dev) ;;
    trixie) packages+=(libgio-2.0-dev libpcre2-dev libsysprof-capture-4-dev) ;;
    *) echo "make-sysroot.sh: unknown release $suite" >&2; exit 2 ;;
esac
stamp=$dir/.sysroot-$(echo "$arch $suite ${packages[*]} ${extra[*]}" | md5sum | cut -c1-12)
[[ -e $stamp ]] && exit 0

mirror=$("$(dirname "$0")/debian-mirror.sh")

echo "Making the $suite sysroot for $arch in $dir"
find "$dir" -mindepth 1 -delete
apt_dir=$dir.apt
rm -rf "$apt_dir"
trap 'rm -rf "$apt_dir"' EXIT
mkdir -p "$apt_dir/etc/apt.conf.d" "$apt_dir/etc/preferences.d" "$apt_dir/etc/sources.list.d" \
    "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
touch "$apt_dir/status"
echo "deb [arch=$arch signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" \
    >"$apt_dir/etc/sources.list"
apt=(apt-get -q -o Dir::Etc="$apt_dir/etc" -o Dir::Etc::SourceList="$apt_dir/etc/sources.list"
     -o Dir::Etc::SourceParts="$apt_dir/etc/sources.list.d" -o Dir::Etc::Parts="$apt_dir/etc/apt.conf.d"
     -o Dir::Etc::PreferencesParts="$apt_dir/etc/preferences.d" -o Dir::State="$apt_dir/state"
     -o Dir::State::status="$apt_dir/status" -o Dir::Cache="$apt_dir/cache"
     -o APT::Architecture="$arch" -o APT::Architectures="$arch" -o APT::Sandbox::User=root
     -o Debug::NoLocking=1)
"${apt[@]}" update >"$apt_dir/update.log" 2>&1 || { cat "$apt_dir/update.log" >&2; exit 1; }
(cd "$apt_dir/cache/archives" && "${apt[@]}" download "${packages[@]}" >"$apt_dir/download.log" 2>&1) ||
    { cat "$apt_dir/download.log" >&2; exit 1; }
if [[ ${#extra[@]} -gt 0 ]]; then
    "${apt[@]}" install --download-only -y --no-install-recommends "${extra[@]}" >"$apt_dir/download.log" 2>&1 ||
        { cat "$apt_dir/download.log" >&2; exit 1; }
fi
for deb in "$apt_dir"/cache/archives/*.deb; do dpkg-deb -x "$deb" "$dir"; done
# Releases with a merged /usr (Debian 12 on) ship /lib's files in /usr/lib
# and leave the /lib link to base-files, which a sysroot does without.
for folder in lib lib32 lib64; do
    [[ -e $dir/$folder || ! -d $dir/usr/$folder ]] || ln -s "usr/$folder" "$dir/$folder"
done
# The packages' absolute symbolic links (libdl.so -> /lib/...) would lead
# out of the sysroot, into the machine's own C library: made relative.
find "$dir" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$dir$(readlink "$link")")" "$link"
done
if [[ -d $dir/usr/share/glib-2.0/schemas ]]; then glib-compile-schemas "$dir/usr/share/glib-2.0/schemas"; fi
(cd "$apt_dir/cache/archives" && ls -1 ./*.deb) >"$stamp"
echo "Sysroot made: $(du -sh "$dir" | cut -f1), from $(wc -l <"$stamp") packages"
