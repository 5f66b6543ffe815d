#!/bin/bash
# Writes CHANGELOG.md as a package's changelog, so that the user's changelog
# is the one text every package carries:
#   debian  the Debian changelog format (debian/changelog), each version an
#           entry of bullets wrapped at 78 columns, dated at midnight UTC,
#           and a minute later for each older version of the same day, so
#           that every entry is newer than the one below it;
#   rpm     the body of an RPM package's %changelog section, each version
#           with the package's release.
# Each "## VERSION - YYYY-MM-DD" heading starts a version; its paragraphs and
# bullets become the entry's items, in order, their Markdown code marks and
# links reduced to text.
#
#   changelog.sh debian CHANGELOG.md PACKAGE "NAME <ADDRESS>"
#   changelog.sh rpm CHANGELOG.md RELEASE "NAME <ADDRESS>"
set -euo pipefail
format=$1 changelog=$2 package_or_release=$3 maintainer=$4

# One line per item: "VERSION<TAB>DATE<TAB>TEXT", items in the page's order.
items() {
    awk '
        function flush() { if (text != "" && version != "") print version "\t" date "\t" text; text = "" }
        /^## / {
            flush()
            if (match($0, /^## [0-9][0-9A-Za-z.+~-]* - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/) == 0) {
                print "changelog.sh: not a version heading: " $0 > "/dev/stderr"; exit 1
            }
            version = $2; date = $4; next
        }
        /^#/ { flush(); next }
        /^[[:space:]]*$/ { flush(); next }
        /^- / { flush(); sub(/^- /, ""); text = $0; next }
        { sub(/^[[:space:]]+/, ""); text = text == "" ? $0 : text " " $0 }
        END { flush() }
    ' "$1" | sed -e 's/`//g' -e 's/\[\([^]]*\)\]([^)]*)/\1/g'
}

# Wraps one item at 78 columns: the first line after FIRST, the others after
# REST.
wrap() {
    awk -v first="$2" -v rest="$3" '{
        n = split($0, words, " "); line = first; empty = 1
        for (i = 1; i <= n; i++) {
            if (!empty && length(line) + 1 + length(words[i]) > 78) { print line; line = rest; empty = 1 }
            line = line (empty ? "" : " ") words[i]; empty = 0
        }
        print line
    }' <<<"$1"
}

# For each "VERSION<TAB>DATE", how many older versions share its day.
declare -A same_day_before
mapfile -t headings < <(items "$changelog" | cut -f 1,2 | uniq)
for ((i = 0; i < ${#headings[@]}; i++)); do
    older=0
    for ((j = i + 1; j < ${#headings[@]}; j++)); do
        [[ ${headings[j]#*$'\t'} != "${headings[i]#*$'\t'}" ]] || older=$((older + 1))
    done
    same_day_before[${headings[i]}]=$older
done

previous=
finish_debian() {
    [[ -z $previous ]] || printf '\n -- %s  %s\n' "$maintainer" \
        "$(date -u -R -d "${previous#*$'\t'} 00:00 UTC + ${same_day_before[$previous]} minutes")"
}
while IFS=$'\t' read -r version day text; do
    case $format in
    debian)
        if [[ $version$'\t'$day != "$previous" ]]; then
            if [[ -n $previous ]]; then finish_debian; echo; fi
            printf '%s (%s) unstable; urgency=medium\n\n' "$package_or_release" "$version"
        fi
        wrap "$text" "  * " "    "
        ;;
    rpm)
        if [[ $version$'\t'$day != "$previous" ]]; then
            [[ -z $previous ]] || echo
            printf '* %s %s - %s-%s\n' "$(LC_ALL=C date -u -d "$day" '+%a %b %d %Y')" "$maintainer" "$version" \
                "$package_or_release"
        fi
        wrap "$text" "- " "  "
        ;;
    *) echo "changelog.sh: no format $format" >&2; exit 2 ;;
    esac
    previous=$version$'\t'$day
done < <(items "$changelog")
[[ -n $previous ]] || { echo "changelog.sh: no version in $changelog" >&2; exit 1; }
[[ $format != debian ]] || finish_debian
