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
# (A thread of the library's own, the renewer, may be inside a function
# when a process's counts are written at its exit: gcov then derives a
# count of -1 for one of its branches, a line that is skipped, not a
# failure.)
common=(--root "$top" --filter "$top/src/" --object-directory "$build" --exclude-unreachable-branches
        --exclude-throw-branches --gcov-ignore-parse-errors)
gcovr "${common[@]}" --txt "$build/coverage-lines.txt" --json-summary-pretty --json-summary "$build/summary.json"
gcovr "${common[@]}" --branches --txt "$build/coverage-branches.txt"
cat "$build/coverage-lines.txt" "$build/coverage-branches.txt"
echo "coverage-report.sh: $build/summary.json"
