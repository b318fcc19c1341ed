#!/usr/bin/env bash
# `make test`: dependencies, configure, build, the release binary that `make run` starts, the
# tests, then the ThreadSanitizer build and its test. Prints the wall time of each stage at the
# end, whether or not a stage failed, so a slow stage shows before it becomes the reason a run
# runs out of time.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

jobs=$(nproc)
names=()
seconds=()
failed=""

summary() {
  local total=0 i
  echo
  echo "make test: wall time per stage"
  for i in "${!names[@]}"; do
    printf '  %-13s %4d:%02d\n' "${names[$i]}" $((seconds[i] / 60)) $((seconds[i] % 60))
    total=$((total + seconds[i]))
  done
  printf '  %-13s %4d:%02d\n' "total" $((total / 60)) $((total % 60))
  if [[ -n $failed ]]; then echo "make test: failed in stage: $failed"; fi
}
# Builds still running in the background (see background_build) end with the run.
background_pids=()
stop_background() {
  local pid
  for pid in "${background_pids[@]}"; do kill -- "-$pid" 2>/dev/null; done
}
trap 'stop_background; summary' EXIT

# Runs one stage: its name, then the command. Stops the run when the stage fails.
stage() {
  local name=$1
  shift
  local start=$SECONDS
  "$@"
  local rc=$?
  names+=("$name")
  seconds+=($((SECONDS - start)))
  if ((rc != 0)); then
    failed=$name
    exit "$rc"
  fi
}

# Runs a build beside the foreground stages: <priority> (low or normal), <log>, then a bash command
# and its arguments. The build runs in a session of its own, so a run that stops early can end it
# whole. A low one yields the cores to the foreground: the kernel shares the cores between
# sessions (autogroups) before it weighs the nice values inside each, and a build at nice 19 in its
# own session took as much CPU as the whole foreground, so the session is lowered to 19 as well.
# Where autogroups are off, nice alone does it.
background_build() {
  local priority=$1 log=$2 command=$3
  shift 3
  local nice=0
  [[ $priority == low ]] && nice=19
  setsid -w bash -c 'echo "$0" 2>/dev/null >/proc/self/autogroup; exec nice -n "$0" bash -c "$@"' \
    "$nice" "$command" background "$@" >"$log" 2>&1 &
  background_pids+=("$!")
}
# A build in the background runs half as many compiles as there are cores, at least two, so that it
# leaves the foreground its share and still fills two cores once it is alone.
background_jobs=$(((jobs + 1) / 2))
((background_jobs >= 2)) || background_jobs=2

# The memory holds fewer compiles than the cores on some machines (scripts/jobs.sh). Each build's
# share is read before any starts: the release build compiles beside the dev build and gets a
# quarter of the memory, the dev build the rest; the TSan build compiles beside the tests and the
# browsers and gets a third.
at_most() { echo $(($1 < $2 ? $1 : $2)); }
release_jobs=$(at_most "$background_jobs" "$(bash scripts/jobs.sh release 25)")
dev_jobs=$(bash scripts/jobs.sh dev 75)
tsan_jobs=$(at_most "$background_jobs" "$(bash scripts/jobs.sh tsan 33)")
echo "make test: compiles at once: dev $dev_jobs, release $release_jobs beside it, TSan $tsan_jobs"

# Gives the background build <pid> the normal priority again, its session and every process in it
# (the compiles it starts from then on inherit it). A stage that waits on a build has nothing else
# to run: on a machine busy with other work, a build left at 19 would get next to no CPU while the
# whole run waits on it. Raising a priority needs root (as CI runs); elsewhere it stays low.
raise_background() {
  local sid=$1 pid pass
  echo 0 2>/dev/null >"/proc/$sid/autogroup"
  # Twice: a compile started while the first pass ran was started at the old priority.
  for pass in 1 2; do
    for pid in $(ps -o pid= -s "$sid" 2>/dev/null); do
      renice -n 0 -p "$pid" >/dev/null 2>&1
    done
  done
}

# Waits for the background build <pid> with log <log>, named <what>, raising it to the normal
# priority first; prints the log's end if it failed. A build once waited for leaves the list the
# exit ends: its number may go to another process.
wait_background() {
  local pid=$1 log=$2 what=$3 rc=0 left=() other
  raise_background "$pid"
  wait "$pid" || rc=$?
  for other in "${background_pids[@]}"; do
    if [[ $other != "$pid" ]]; then left+=("$other"); fi
  done
  background_pids=("${left[@]}")
  if ((rc != 0)); then
    tail -n 200 "$log"
    echo "make test: $what failed (whole log: $log)"
  fi
  return "$rc"
}

# The TSan build compiles only the library sources its tests link, as read off the dev build. It
# compiles in the background beside the tests and the front end, at the low priority
# (tsan_build_start); the stage waits for it, then runs the threads tests in the foreground, on
# cores no build competes for. Its test preset sets G_SLICE=always-malloc: GLib's slice allocator,
# behind every GMime object, locks with futexes the sanitizer does not see, and two threads
# building mail then read as a race.
tsan_log=build/tsan-build.log
tsan_pid=""
tsan_build_start() {
  mkdir -p build
  background_build low "$tsan_log" 'bash scripts/tsan_sources.sh build/dev >build/tsan-sources.txt &&
    cmake --preset tsan -DTANDREL_TSAN_SOURCES="$PWD/build/tsan-sources.txt" &&
    cmake --build --preset tsan -j"$1"' "$tsan_jobs"
  tsan_pid=$!
}
tsan() {
  wait_background "$tsan_pid" "$tsan_log" "the TSan build" &&
    ctest --preset tsan --output-on-failure -j"$jobs"
}

# What `make run` builds, the same sources in the same unity batches with its flags: NDEBUG, -O2
# with the warnings only optimisation finds, -Werror. A tree whose dev build passes can still fail
# there (a variable only an assert reads). Only the debug information is left out (the
# release-check preset): no warning depends on it, and at -O2 it was a seventh of the build's
# CPU. The page it embeds is the one the dev build made from the same sources.
#
# It compiles beside the dev build, at the same priority, so that it is done when the tests and the
# front end are: started after them, at the low priority, it was still compiling when they ended,
# and the run waited six minutes for it on two cores. Its libraries need no page and start at
# once; the program waits until the dev build has made the page (the file $release_page_ready,
# made by build_dev), then embeds it and links. The release stage waits for it, then starts the
# binary as `make run` does (desktop/tests/release_start_test.cpp).
release_log=build/release-build.log
release_page_ready=build/release-page.ready
release_pid=""
release_start() {
  mkdir -p build
  rm -f "$release_page_ready"
  background_build normal "$release_log" 'cmake --preset release-check -DTANDREL_WEB_DIST="$PWD/build/dev/web/dist" &&
    cmake --build --preset release-check --target tandrel_app -j"$1" &&
    until [[ -e $2 ]]; do sleep 1; done &&
    cmake --build --preset release-check --target tandrel -j"$1"' "$release_jobs" "$release_page_ready"
  release_pid=$!
}
release() {
  wait_background "$release_pid" "$release_log" "the release build" &&
    TANDREL_RELEASE_BINARY="$PWD/build/release-check/desktop/tandrel" \
      ctest --preset dev --output-on-failure -R '^desktop\.ReleaseStartTest$'
}
export TANDREL_REQUIRE_RELEASE_START=1

# The dev build, the page first: the release build waits for it (release_start).
build_dev() {
  cmake --build --preset dev --target tandrel_web_assets -j"$dev_jobs" &&
    touch "$release_page_ready" &&
    cmake --build --preset dev -j"$dev_jobs"
}

stage dependencies bash scripts/deps.sh
stage configure cmake --preset dev
release_start
stage build build_dev
tsan_build_start
# Twice as many suites as cores: many of them wait on their peers (Dovecot, the keyring, the SMTP
# and model servers) for much of their run. On two cores the stage took 4:34 with -j2 and 3:53
# with -j4.
stage tests ctest --preset dev --output-on-failure -j"$((2 * jobs))" \
  -E '^desktop\.ReleaseStartTest$'
# The browser checks serve the page the build stage has just built from the same sources and
# configuration, rather than building it a second time.
TANDREL_E2E_DIST="$PWD/build/dev/web/dist" stage "front end" bash scripts/web_test.sh
stage release release
stage TSan tsan
