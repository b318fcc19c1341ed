#!/usr/bin/env bash
# Prints what the compile and link steps of a build cost in CPU time: their summed seconds, their
# number, and the ten slowest steps. Every step logs the user and system time of its processes
# (cmake/step_cpu.sh) to <build dir>/.step_cpu_log, so the figure stays CPU time when Ninja runs
# more jobs than there are cores. The fuzz targets' sub-build logs to the same file.
#
#   scripts/build_cost.sh [build dir]      (default build/dev)
#
# Only outputs of the current build graphs count, each with its latest logged time, so files
# renamed or removed since drop out. The figure means most after a build from empty with an
# empty or bypassed ccache (CCACHE_DISABLE=1): a cache hit costs next to nothing.
set -euo pipefail

dir=$(cd "${1:-build/dev}" && pwd)
log="$dir/.step_cpu_log"
if [[ ! -f $log ]]; then
  echo "build-cost: no $log; build first (make build)" >&2
  exit 1
fi

# Every output the graphs know today, as absolute paths.
known() {
  local graph
  for graph in "$dir" "$dir/fuzzers"; do
    [[ -f $graph/build.ninja ]] || continue
    ninja -C "$graph" -t targets all | awk -F': ' -v d="$graph" '{ print d "/" $1 }'
  done
}

# One line per step: milliseconds, kind (compile or link), the path as the build names it.
steps=$(
  known | awk -F'\t' -v top="$dir/" '
    NR == FNR { graph[$0] = 1; next }
    # A later line for the same output is a rebuild and replaces the earlier one.
    ($2 in graph) { ms[$2] = $1 }
    END {
      for (o in ms) {
        name = o
        sub("^" top, "", name)
        kind = (name ~ /\.(o|gch)$/) ? "compile" : "link"
        if (kind == "compile") {
          sub(/^.*\.dir\//, "", name)
          sub(/\.(o|gch)$/, "", name)
        }
        printf "%d\t%s\t%s\n", ms[o], kind, name
      }
    }
  ' - "$log"
)

if [[ -z $steps ]]; then
  echo "build-cost: no steps of the current build logged in $log" >&2
  exit 1
fi
awk -F'\t' '
  { total[$2] += $1; n[$2]++; all += $1 }
  END {
    printf "compile steps: %d, CPU-seconds: %.0f\n", n["compile"], total["compile"] / 1000
    printf "link steps: %d, CPU-seconds: %.0f\n", n["link"], total["link"] / 1000
    printf "total CPU-seconds: %.0f\n", all / 1000
  }' <<<"$steps"
echo "ten slowest steps:"
# awk reads the whole list (a `head` would end the sort early, which pipefail counts as failure).
sort -rn <<<"$steps" | awk -F'\t' 'NR <= 10 { printf "  %6.1f s  %-7s %s\n", $1 / 1000, $2, $3 }'
