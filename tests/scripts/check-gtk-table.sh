#!/bin/bash
# The table of the settings GTK reads itself is kept once, in
# src/sources/gtk_settings.h (kSettings); docs/sources.md shows it to its
# readers.  This fails where the page's rows are not the ones the header's
# rows make, in the header's order, so the two cannot drift apart.
#
#   check-gtk-table.sh SOURCE_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
# Each row of kSettings, "{schema, key, xsettings, property, default}", as
# the page writes it (a null default as `null`); a row may span two lines.
expected=$(tr '\n' ' ' <"$source/src/sources/gtk_settings.h" |
    grep -o '{"[^{}]*", *"[^{}]*", *"[^{}]*", *"[^{}]*", *\("[^{}]*"\|nullptr\)}' |
    sed -E 's/^\{"([^"]*)", *"([^"]*)", *"([^"]*)", *"([^"]*)", *("([^"]*)"|nullptr)\}$/| `\1 \2` | `\3` | `\4` | `\6` |/; s/`` \|$/`null` |/')
shown=$(sed -n '/^| GSettings key | XSETTINGS name |/,/^$/p' "$source/docs/sources.md" | sed -n '3,$p' | sed '/^$/d')
if [[ -z $expected || $expected != "$shown" ]]; then
    echo "FAIL: docs/sources.md's table of GTK's settings is not gtk_settings.h's. The header's rows:"
    echo "$expected"
    exit 1
fi
echo "docs/sources.md shows gtk_settings.h's $(wc -l <<<"$expected") settings"
