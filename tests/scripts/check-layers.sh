#!/bin/bash
# Checks that src/ keeps its layers (docs/layout.md): every source file lives
# in a layer's folder, every include of the project's own names its folder,
# and no include runs against the layers:
#   formats/   the pure formats: include nothing of the project;
#   platform/  the platform glue: platform/ alone;
#   sources/   the sources of answers: sources/, formats/, platform/; a
#              source's header (*_source.h) is included by its own .cpp, by
#              sources/order.cpp, which orders them, by sources/renewal.cpp,
#              which has them bring their state up to date, by
#              sources/lifetime.cpp, which has them give back what they hold,
#              and by the edge for the two it calls itself;
#   jni/       the JNI edge: jni/, formats/, and of sources/ only the
#              environment, GConf's start, the order and the lifetime.
#
#   check-layers.sh SRC_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

declare -A allowed=([formats]="" [platform]="platform" [sources]="sources formats platform"
                    [jni]="jni formats sources")
# What the edge may take of sources/.
edge_sources=" sources/environment.h sources/gconf_source.h sources/order.h sources/lifetime.h "

while IFS= read -r -d '' file; do
    relative=${file#"$src"/}
    if [[ $relative != */* ]]; then
        fail "$relative is at the top of src/, in no layer"
        continue
    fi
    layer=${relative%%/*}
    if [[ -z ${allowed[$layer]+set} ]]; then
        fail "$relative is in $layer/, which is no layer"
        continue
    fi
    while IFS= read -r included; do
        if [[ $included != */* ]]; then
            fail "$relative includes \"$included\" without its folder"
            continue
        fi
        folder=${included%%/*}
        [[ " ${allowed[$layer]} " == *" $folder "* ]] ||
            fail "$relative ($layer/) includes $included: against the layers"
        if [[ $layer == jni && $folder == sources && $edge_sources != *" $included "* ]]; then
            fail "$relative includes $included: the edge asks the sources through sources/order.h"
        fi
        if [[ $included == sources/*_source.h && $layer == sources && $relative != sources/order.cpp &&
              $relative != sources/renewal.cpp && $relative != sources/lifetime.cpp &&
              ${relative%.*} != "${included%.h}" ]]; then
            fail "$relative includes $included: only sources/order.cpp asks the sources"
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

[[ $failures -eq 0 ]] && echo "src/: every include keeps to the layers"
exit $((failures > 0))
