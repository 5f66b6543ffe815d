#!/bin/bash
# make lint-docs: markdownlint-cli2 over the pages .markdownlint-cli2.jsonc
# names, with its rules; fails on any finding.  The linter comes from npm,
# at the version named here, into build/npm (fetched once).
set -euo pipefail
version=0.22.1
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
lint=build/npm/node_modules/.bin/markdownlint-cli2
if [[ ! -x $lint ]] || [[ $(node -p "require('./build/npm/node_modules/markdownlint-cli2/package.json').version") != "$version" ]]; then
    mkdir -p build/npm
    npm install --prefix build/npm --no-save --no-audit --no-fund "markdownlint-cli2@$version" >/dev/null
fi
"$lint"
