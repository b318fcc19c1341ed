#!/usr/bin/env bash
# The front end's checks: types, the unit tables (Vitest) and the browser checks against the built
# page (Chromium). The CMake build has installed the npm tree from the lock already; a tree
# checked out without a build gets it here.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../web"
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi
npm run --silent typecheck
npm run --silent test
npm run --silent e2e
# The same front end against the real binary in the web shell, with a private Dovecot, the scripted
# model server and a private keyring. It exits 77 and says SKIPPED when one of them is missing.
status=0
npm run --silent e2e:shell || status=$?
if ((status != 0 && status != 77)); then exit "$status"; fi
