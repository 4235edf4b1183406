#!/usr/bin/env bash
# ctest's entry to tests/api: runs a Node.js test of this folder with the
# npm test tools that scripts/install-deps put in /usr/local/lib/hub-api-tests
# (or those of a local "npm ci" here, when present). Node finds an ES
# module's packages beside the module only, so the test is run from a
# scratch folder holding this folder's modules and a link to those packages.
#
# Usage: tests/api/run.sh SCRIPT.mjs ARGS...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script=$1
shift
modules=$here/node_modules
[[ -d $modules ]] || modules=${HUB_API_TOOLS:-/usr/local/lib/hub-api-tests}/node_modules
[[ -d $modules ]] || { echo "tests/api: no npm test tools in $modules (scripts/install-deps test)" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$here"/*.mjs "$scratch/"
ln -s "$modules" "$scratch/node_modules"
HUB_REPO=$(cd "$here/../.." && pwd) node "$scratch/$script" "$@"
