#!/usr/bin/env bash
# Prints what the compile steps of a build cost (objects and precompiled headers), from the step
# times Ninja logged: their summed seconds (each step's wall time, which for a compiler is its CPU
# time as long as the machine is not oversubscribed), their number, and the ten slowest files.
#
#   scripts/build_cost.sh [build dir]      (default build/dev)
#
# Only outputs of the current build graph count, each with its latest logged time, so files
# renamed or removed since drop out. The figure means most after a build from empty with an
# empty or bypassed ccache (CCACHE_DISABLE=1): a cache hit costs next to nothing.
set -euo pipefail

dir=${1:-build/dev}
log="$dir/.ninja_log"
if [[ ! -f $log ]]; then
  echo "build-cost: no $log; build first (make build)" >&2
  exit 1
fi

# One line per compile step: milliseconds, then the source path as CMake names the object.
steps=$(
  # `-t targets all` prints "output: rule" for every output Ninja knows today.
  ninja -C "$dir" -t targets all | awk -F': ' '{print $1}' |
    awk -F'\t' '
      NR == FNR { known[$0] = 1; next }
      /^#/ { next }
      # A later line for the same output is a rebuild and replaces the earlier one.
      $4 ~ /\.(o|gch)$/ && ($4 in known) { ms[$4] = $2 - $1 }
      END {
        for (o in ms) {
          src = o
          sub(/^.*\.dir\//, "", src)
          sub(/\.(o|gch)$/, "", src)
          printf "%d\t%s\n", ms[o], src
        }
      }
    ' - "$log"
)

if [[ -z $steps ]]; then
  echo "build-cost: no compile steps logged in $log" >&2
  exit 1
fi
awk -F'\t' '{ total += $1; n++ }
  END {
    printf "compile steps: %d\n", n
    printf "compile CPU-seconds (summed step times): %.0f\n", total / 1000
    printf "average per step: %.1f s\n", total / 1000 / n
  }' <<<"$steps"
echo "ten slowest files:"
# awk reads the whole list (a `head` would end the sort early, which pipefail counts as failure).
sort -rn <<<"$steps" | awk -F'\t' 'NR <= 10 { printf "  %6.1f s  %s\n", $1 / 1000, $2 }'
