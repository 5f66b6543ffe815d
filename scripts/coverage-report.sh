#!/bin/bash
# gcovr's report of src/ from a coverage build whose counts are in place:
# the table of lines and the table of branches, a file a row (printed, and
# written to BUILD/coverage-lines.txt and BUILD/coverage-branches.txt), and
# the JSON summary with every file of src/ that has code, BUILD/summary.json.
#
#   coverage-report.sh BUILD
set -euo pipefail
build=$1
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
common=(--root "$top" --filter "$top/src/" --object-directory "$build" --exclude-unreachable-branches
        --exclude-throw-branches)
gcovr "${common[@]}" --txt "$build/coverage-lines.txt" --json-summary-pretty --json-summary "$build/summary.json"
gcovr "${common[@]}" --branches --txt "$build/coverage-branches.txt"
cat "$build/coverage-lines.txt" "$build/coverage-branches.txt"
echo "coverage-report.sh: $build/summary.json"
