#!/bin/bash
# The table of the settings GTK reads itself is kept once, in
# src/sources/gtk_settings.h (kSettings); docs/sources.md shows it to its
# readers.  This fails where the page's rows are not the ones the header's
# rows make, in the header's order, so the two cannot drift apart.
#
#   check-gtk-table.sh SOURCE_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
# Each row of kSettings, "{schema, key, xsettings, property, default,
# wayland}", as the page writes it (a null name as `none`, a null default as
# `null`, where GTK on Wayland reads it from); a row may span lines.
quoted='("[^"]*"|nullptr)'
expected=$(tr '\n' ' ' <"$source/src/sources/gtk_settings.h" | grep -oE "\{\"[^{}]*\", *\"[^{}]*\", *$quoted, *\"[^{}]*\", *$quoted, *(true|false)\}" |
    sed -E "s/^\{\"([^\"]*)\", *\"([^\"]*)\", *$quoted, *\"([^\"]*)\", *$quoted, *(true|false)\}$/| \`\1 \2\` | \3 | \`\4\` | \5 | \6 |/" |
    sed -E 's/\| nullptr \| `/| none | `/; s/\| "([^"]*)" \| `/| `\1` | `/; s/\| nullptr \| (true|false) \|$/| `null` | \1 |/; s/\| "([^"]*)" \| (true|false) \|$/| `\1` | \2 |/; s/\| true \|$/| GSettings |/; s/\| false \|$/| `settings.ini`, else GTK'"'"'s default |/') || true
shown=$(sed -n '/^| GSettings key | XSETTINGS name/,/^$/p' "$source/docs/sources.md" | sed -n '3,$p' | sed '/^$/d')
if [[ -z $expected || $expected != "$shown" ]]; then
    echo "FAIL: docs/sources.md's table of GTK's settings is not gtk_settings.h's. The header's rows:"
    echo "$expected"
    exit 1
fi
echo "docs/sources.md shows gtk_settings.h's $(wc -l <<<"$expected") settings"
