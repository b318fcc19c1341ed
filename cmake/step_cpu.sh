#!/usr/bin/env bash
# Wraps every compile and link step of the build (RULE_LAUNCH_COMPILE / RULE_LAUNCH_LINK) and
# appends the CPU time of the step's processes to a log:
#   <user+system milliseconds> TAB <absolute output path>
# Ninja's own log holds wall times, which grow with the load when more jobs run than there are
# cores; CPU time does not, so `make build-cost` reads this log.
#   step_cpu.sh <log file> <command...>
log=$1
shift
exec 3>&1 4>&2
TIMEFORMAT='%3U %3S'
# `time` reports on fd 2 of the group; the step's own output goes straight to the saved fds.
cpu=$({ time "$@" 1>&3 2>&4; } 2>&1)
status=$?
out=""
prev=""
for arg in "$@"; do
  if [[ $prev == "-o" ]]; then out=$arg; fi
  prev=$arg
done
# A static library is made by `ar qc <archive> <objects...>`, without -o.
if [[ -z $out && ${1##*/} == *ar && $# -ge 3 ]]; then out=$3; fi
# Ninja runs each step in its build directory; the log names outputs absolutely, so the steps of
# the fuzz targets' own build (a sub-build) can share it.
[[ -n $out && $out != /* ]] && out=$PWD/$out
if ((status == 0)) && [[ -n $out && $cpu =~ ^([0-9]+)\.([0-9]{3})\ ([0-9]+)\.([0-9]{3})$ ]]; then
  ms=$((10#${BASH_REMATCH[1]}${BASH_REMATCH[2]} + 10#${BASH_REMATCH[3]}${BASH_REMATCH[4]}))
  printf '%d\t%s\n' "$ms" "$out" >>"$log"
fi
exit "$status"
