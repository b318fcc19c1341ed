#!/usr/bin/env bash
# The front end's checks: types, the unit tables (Vitest) and the browser checks against the built
# page (Chromium). The CMake build has installed the npm tree from the lock already; a tree
# checked out without a build gets it here.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../web"
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi
# Each pair runs side by side, as neither fills two cores alone: the type check beside the unit
# tables, then the browser checks against the built page beside those against the real binary
# (which wait on their app, its peers and their browsers for most of their time). The one that
# runs in the background writes to a log, printed once it ends, so the two outputs do not mix.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
background() {
  local log=$1
  shift
  "$@" >"$log" 2>&1
}
finish() {
  local pid=$1 log=$2 rc=0
  wait "$pid" || rc=$?
  cat "$log"
  return "$rc"
}

background "$logs/typecheck" npm run --silent typecheck &
typecheck=$!
unit=0
npm run --silent test || unit=$?
finish "$typecheck" "$logs/typecheck" || exit
((unit == 0)) || exit "$unit"

background "$logs/e2e" npm run --silent e2e &
e2e=$!
# The same front end against the real binary in the web shell, with a private Dovecot, the scripted
# model server and a private keyring. It exits 77 and says SKIPPED when one of them is missing.
shell=0
npm run --silent e2e:shell || shell=$?
finish "$e2e" "$logs/e2e" || exit
if ((shell != 0 && shell != 77)); then exit "$shell"; fi
