#!/usr/bin/env bash
# Prints how many compiles one build may run at once: as many as ninja would (two more than the
# cores, or CMAKE_BUILD_PARALLEL_LEVEL where set), but no more than the memory available holds.
# A unity batch peaks at about 2.3 GiB in the dev build (sanitizers and debug information), about
# 1.3 GiB in the release builds and 1.2 GiB in the TSan build. On a machine with many cores and
# less memory per core, one compile per core (with the release build beside them) ran out of
# memory and the machine spent its time paging: a `make test` that takes six minutes there was
# still building after ninety.
#   usage: scripts/jobs.sh <dev|release|tsan> [percent of the available memory, default 100]
# The memory is read when it is called: a caller that starts several builds side by side asks for
# each one's share before it starts any.
set -euo pipefail
case ${1:-} in
  dev) per_mib=2600 ;;
  release) per_mib=1600 ;;
  tsan) per_mib=1400 ;;
  *)
    echo "usage: $0 <dev|release|tsan> [percent]" >&2
    exit 2
    ;;
esac
percent=${2:-100}

if [[ ${CMAKE_BUILD_PARALLEL_LEVEL:-} =~ ^[1-9][0-9]*$ ]]; then
  by_cores=$CMAKE_BUILD_PARALLEL_LEVEL
else
  by_cores=$(($(nproc) + 2))
fi

# The memory the machine has free, or the room left under this process's control group's limit
# where that is smaller (a container shows its host's memory in /proc/meminfo).
available_mib=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo 2>/dev/null || true)
if [[ ! $available_mib =~ ^[0-9]+$ ]]; then
  echo "$by_cores"
  exit 0
fi
group_room_mib() {
  local v2 v1 limit used
  v2=$(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup 2>/dev/null || true)
  v1=$(awk -F: '$2 == "memory" { print $3 }' /proc/self/cgroup 2>/dev/null || true)
  local dir="" cache=0
  if [[ -n $v2 && -r /sys/fs/cgroup$v2/memory.max ]]; then
    dir=/sys/fs/cgroup$v2
    limit=$(cat "$dir/memory.max") used=$(cat "$dir/memory.current")
    cache=$(awk '$1 == "inactive_file" { print $2 }' "$dir/memory.stat" 2>/dev/null || true)
  elif [[ -n $v1 && -r /sys/fs/cgroup/memory$v1/memory.limit_in_bytes ]]; then
    dir=/sys/fs/cgroup/memory$v1
    limit=$(cat "$dir/memory.limit_in_bytes") used=$(cat "$dir/memory.usage_in_bytes")
    cache=$(awk '$1 == "total_inactive_file" { print $2 }' "$dir/memory.stat" 2>/dev/null || true)
  fi
  # "max", or v1's page-rounded 2^63 for no limit: nothing to add.
  [[ ${limit:-} =~ ^[0-9]{1,15}$ && ${used:-} =~ ^[0-9]+$ ]] || return 0
  # The group's count includes file pages it could drop for a compile.
  [[ $cache =~ ^[0-9]+$ ]] || cache=0
  echo $(((limit - used + cache) / 1048576))
}
room=$(group_room_mib)
if [[ -n $room ]] && ((room < available_mib)); then available_mib=$room; fi

# 2 GiB stay for everything else the machine runs (the tests, the browsers, the desktop).
by_memory=$(((available_mib - 2048) * percent / 100 / per_mib))
((by_memory >= 1)) || by_memory=1
echo $((by_memory < by_cores ? by_memory : by_cores))
