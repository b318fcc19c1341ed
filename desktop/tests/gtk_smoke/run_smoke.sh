#!/usr/bin/env bash
# The desktop back end under a virtual display: exits 77 (skipped) only when xvfb-run is missing.
# A third argument (a mode such as --mail-preview) goes to the program before the data directory.
set -euo pipefail
smoke="$1"
screenshot="$2"
mode=("${@:3}")
if ! command -v xvfb-run >/dev/null || ! command -v dbus-run-session >/dev/null; then
  echo "gtk smoke: xvfb-run or dbus-run-session is not installed" >&2
  exit 77
fi
data_dir="$(mktemp -d)"
trap 'rm -rf "$data_dir"' EXIT
# Nothing of the test may leave this machine: no AI keys, both cloud services on a closed port.
for v in $(env | grep -E '^(TANDREL_)?OPENAI_[A-Z_]*=' | cut -d= -f1); do unset "$v"; done
export TANDREL_OSTIVANE_ACCOUNT_URL=http://127.0.0.1:9
export TANDREL_OSTIVANE_TANDREL_URL=http://127.0.0.1:9
export XDG_RUNTIME_DIR="$data_dir/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# The URL opener the shell starts is a stand-in that notes each address it is handed, one a line.
mkdir "$data_dir/bin"
export GTK_SMOKE_OPENED="$data_dir/opened.txt"
: >"$GTK_SMOKE_OPENED"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"$GTK_SMOKE_OPENED"\n' >"$data_dir/bin/xdg-open"
chmod +x "$data_dir/bin/xdg-open"
export PATH="$data_dir/bin:$PATH"
# The web process sandbox needs user namespaces, which containers often lack.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
# Under the virtual display the engine's GPU painting runs on Mesa's software rasterizer, whose
# painting thread crashed the web process once in a loaded two-core run (a general protection
# fault in swrast_dri.so, the pending call then failing as "Unsupported result type"); the
# pages are painted on the CPU instead.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
# The toolkit and the web engine keep caches for the process's life, which leak checking would
# count; the shell's own code is leak-checked by the unit tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  "$smoke" "${mode[@]}" "$data_dir/data" "$screenshot"
