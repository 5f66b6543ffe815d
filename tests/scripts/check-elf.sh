#!/bin/bash
# Checks the ELF face of libxdgdirectory.so: it exports the three native
# methods and nothing else, runs no initialisers or finalisers of its own,
# needs libc alone (GConf and GLib are opened at run time, and no C++ runtime
# is needed), and its stack is not executable.
set -euo pipefail
library=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expected_exports="Java_org_velmarro_nolk_icons_impl_XdgDirectory_gConfInit
Java_org_velmarro_nolk_icons_impl_XdgDirectory_getEnvironmentVariable
Java_org_velmarro_nolk_icons_impl_XdgDirectory_getGconfValue"
exports=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
[[ $exports == "$expected_exports" ]] || fail "exports differ:"$'\n'"$exports"

needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
[[ $needed == "libc.so.6 " ]] \
    || fail "needed objects differ: $needed"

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
if nm "$library" 2>/dev/null | grep -q -e '_GLOBAL__sub_I' -e '_GLOBAL__sub_D' -e 'JNI_OnLoad' -e 'JNI_OnUnload'; then
    fail "defines an initialiser, finaliser or load hook"
fi

stack=$(readelf -W -l "$library" | awk '$1 == "GNU_STACK" {print $7}')
[[ $stack == RW ]] || fail "stack flags are '$stack', not RW"

[[ $failures -eq 0 ]] && echo "ELF face of $library: as expected"
exit $((failures > 0))
