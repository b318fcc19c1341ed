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

# The TSan build compiles only the library sources its tests link, as read off the dev build. It
# compiles in the background beside the tests and the front end (tsan_build_start); the stage waits
# for it, then runs the threads tests in the foreground, on cores no build competes for. Its test
# preset sets G_SLICE=always-malloc: GLib's slice allocator, behind every GMime object, locks with
# futexes the sanitizer does not see, and two threads building mail then read as a race.
tsan_log=build/tsan-build.log
tsan_pid=""
tsan_build_start() {
  mkdir -p build
  background_build "$tsan_log" 'bash scripts/tsan_sources.sh build/dev >build/tsan-sources.txt &&
    cmake --preset tsan -DTANDREL_TSAN_SOURCES="$PWD/build/tsan-sources.txt" &&
    cmake --build --preset tsan -j"$1"' "$background_jobs"
  tsan_pid=$!
}
tsan() {
  wait_background "$tsan_pid" "$tsan_log" "the TSan build" &&
    ctest --preset tsan --output-on-failure -j"$jobs"
}

# Runs a build beside the foreground stages: <log>, then a bash command and its arguments. The
# build runs in a session of its own, so a run that stops early can end it whole, and at the lowest
# priority. The kernel shares the cores between sessions (autogroups) before it weighs the nice
# values inside each: a build at nice 19 in its own session took as much CPU as the whole
# foreground, so the session is lowered to 19 as well. Where autogroups are off, nice alone does it.
background_build() {
  local log=$1 command=$2
  shift 2
  setsid -w bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null; exec nice -n 19 bash -c "$@"' \
    background "$command" background "$@" >"$log" 2>&1 &
  background_pids+=("$!")
}
# Two builds share the background: each runs half as many compiles as there are cores, so together
# they hold no more memory than a foreground build would; at least two, so the one left when the
# other is done still fills two cores.
background_jobs=$(((jobs + 1) / 2))
((background_jobs >= 2)) || background_jobs=2

# Waits for the background build <pid> with log <log>, named <what>; prints the log's end if it
# failed. A build once waited for leaves the list the exit ends: its number may go to another
# process.
wait_background() {
  local pid=$1 log=$2 what=$3 rc=0 left=() other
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

# What `make run` builds, the same sources in the same unity batches with its flags: NDEBUG, -O2
# with the warnings only optimisation finds, -Werror. A tree whose dev build passes can still fail
# there (a variable only an assert reads). Only the debug information is left out (the
# release-check preset): no warning depends on it, and at -O2 it was a seventh of the build's
# CPU. The page it embeds is the one the dev build made from the same sources. It compiles in the
# background while the tests and the front end run, on the cores they leave idle; the release
# stage waits for it, then starts the binary as `make run` does
# (desktop/tests/release_start_test.cpp).
release_log=build/release-build.log
release_pid=""
release_start() {
  mkdir -p build
  background_build "$release_log" 'cmake --preset release-check -DTANDREL_WEB_DIST="$PWD/build/dev/web/dist" &&
    cmake --build --preset release-check --target tandrel -j"$1"' "$background_jobs"
  release_pid=$!
}
release() {
  wait_background "$release_pid" "$release_log" "the release build" &&
    TANDREL_RELEASE_BINARY="$PWD/build/release-check/desktop/tandrel" \
      ctest --preset dev --output-on-failure -R '^desktop\.ReleaseStartTest$'
}
export TANDREL_REQUIRE_RELEASE_START=1

stage dependencies bash scripts/deps.sh
stage configure cmake --preset dev
stage build cmake --build --preset dev
release_start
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
