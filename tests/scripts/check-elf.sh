#!/bin/bash
# Checks the ELF face of libxdgdirectory.so: it exports the three native
# methods, JNI_OnLoad and JNI_OnUnload (each loader's load of the copy
# counted) and the record every copy in the process shares
# (src/platform/process_shared.h), and nothing else; it stays mapped once
# loaded (-z nodelete), runs no initialisers or finalisers of its own,
# needs libc alone (and glibc's own libdl where dlopen lives there, before
# glibc 2.34; GConf and GLib are opened at run time, and no C++ runtime is
# needed), its stack is not executable, and it is hardened as Debian builds
# its libraries (bound at load time, its relocations read-only after: -z now,
# -z relro); and a 32-bit build uses the C library's 64-bit file
# interfaces (stat64, readdir64, open64), so that no file is passed over for
# a 64-bit inode number.  Given a glibc version, it also
# checks that no symbol asks for a newer glibc than that.
#
#   check-elf.sh LIBRARY [GLIBC_FLOOR]
set -euo pipefail
library=$1 floor=${2:-}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# readelf reads any architecture's ELF, so one check serves every build.
# Each global or weak dynamic symbol: its section (UND where it is needed
# from elsewhere) and its name, with the version it asks for.  The section
# and name are the last two fields (ppc64el adds one before them), once the
# version's index is off.
symbols=$(readelf --dyn-syms -W "$library" | awk '$1 ~ /^[0-9]+:$/ && NF >= 8 && $5 != "LOCAL" {
    sub(/ \([0-9]+\)$/, ""); print $(NF - 1), $NF}')

expected_exports="JNI_OnLoad
JNI_OnUnload
Java_org_velmarro_nolk_icons_impl_XdgDirectory_gConfInit
Java_org_velmarro_nolk_icons_impl_XdgDirectory_getEnvironmentVariable
Java_org_velmarro_nolk_icons_impl_XdgDirectory_getGconfValue
xdgdirectory_process_shared_v1"
exports=$(awk '$1 != "UND" {print $2}' <<<"$symbols" | sort)
[[ $exports == "$expected_exports" ]] || fail "exports differ:"$'\n'"$exports"

needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
[[ $needed == "libc.so.6 " || $needed == "libc.so.6 libdl.so.2 " ]] \
    || fail "needed objects differ: $needed"

# The glibc symbol versions the library asks for, and the newest of them.
versions=$(sed -n 's/^UND \([^@]*\)@GLIBC_\([0-9.]*\).*/\2 \1/p' <<<"$symbols" | sort -V)
newest=$(tail -n 1 <<<"$versions" | cut -d' ' -f1)
echo "$(basename "$library"): NEEDED ${needed% }; newest symbol version GLIBC_$newest"
if [[ -n $floor ]]; then
    while read -r version symbol; do
        [[ $(printf '%s\n' "$version" "$floor" | sort -V | tail -n 1) == "$floor" ]] ||
            fail "$symbol asks for GLIBC_$version, newer than GLIBC_$floor"
    done <<<"$versions"
fi

# The C runtime's own entries are frame_dummy and __do_global_dtors_aux, one
# pointer each; anything more would be a constructor or destructor of ours.
pointer_size=$(readelf -h "$library" | awk '$1 == "Class:" {print ($2 == "ELF64") ? 8 : 4}')
section_size() {
    local hex
    hex=$(readelf -W -S "$library" | sed 's/^ *\[ *[0-9]*\] *//' | awk -v name="$1" '$1 == name {print $5}')
    [[ -z $hex ]] || echo $((16#$hex))
}
for section in .init_array .fini_array; do
    size=$(section_size "$section")
    [[ ${size:-0} -le $pointer_size ]] || fail "$section holds $((size / pointer_size)) entries"
done
[[ -z $(section_size .ctors) && -z $(section_size .dtors) ]] || fail "has .ctors or .dtors"
if readelf -s -W "$library" | grep -q -e '_GLOBAL__sub_I' -e '_GLOBAL__sub_D'; then
    fail "defines an initialiser or finaliser"
fi

# The file interfaces whose 32-bit forms fail on 64-bit inode numbers and
# offsets: a 32-bit build must ask for their 64-bit forms alone.
if [[ $pointer_size -eq 4 ]]; then
    narrow=$(awk '$1 == "UND" {sub(/@.*/, "", $2); print $2}' <<<"$symbols" |
        grep -Ex '(__)?(x|fx|lx|fxat)?stat(at)?|f?stat(vfs)?|readdir(_r)?|open(at)?|fopen|lseek|ftruncate|mmap|pread|fstatat|fcntl' || true)
    [[ -z $narrow ]] || fail "32-bit file interfaces: "$narrow
fi

stack=$(readelf -W -l "$library" | awk '$1 == "GNU_STACK" {print $7}')
[[ $stack == RW ]] || fail "stack flags are '$stack', not RW"
readelf -d "$library" | grep -Eq '\(FLAGS_1\).* NOW( |$)' || fail "not bound at load time (-z now)"
readelf -W -l "$library" | grep -q '^ *GNU_RELRO ' || fail "no read-only relocations (-z relro)"
readelf -d "$library" | grep -Eq '\(FLAGS_1\).* NODELETE( |$)' || fail "not kept mapped once loaded (-z nodelete)"

[[ $failures -eq 0 ]] && echo "ELF face of $library: as expected"
exit $((failures > 0))
