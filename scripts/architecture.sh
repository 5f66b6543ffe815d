#!/bin/bash
# Reads architectures.tsv, the one table of architectures: prints COLUMN of
# the row whose column KEY holds VALUE, or fails, saying so, where no row
# does.  The columns are named by the table's header line.
#
#   architecture.sh COLUMN KEY=VALUE      e.g. architecture.sh triplet jdk=aarch64
set -euo pipefail
column=$1 key=${2%%=*} value=${2#*=}
table=$(cd "$(dirname "$0")/.." && pwd)/architectures.tsv
awk -v column="$column" -v key="$key" -v value="$value" '
    /^# debian / { for (i = 2; i <= NF; i++) index_of[$i] = i - 1; next }
    /^#/ || NF == 0 { next }
    !(column in index_of) || !(key in index_of) {
        print "architecture.sh: no column " (column in index_of ? key : column) > "/dev/stderr"; failed = 1; exit 2
    }
    $index_of[key] == value { print $index_of[column]; found = 1; exit }
    END {
        if (!found && !failed) {
            print "architecture.sh: architectures.tsv has no architecture whose " key " is " value > "/dev/stderr"; exit 2
        }
    }
' "$table"
