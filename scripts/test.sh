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
# A release build still running in the background (see release_start) ends with the run.
release_pid=""
stop_release() { if [[ -n $release_pid ]]; then kill -- "-$release_pid" 2>/dev/null; fi; }
trap 'stop_release; summary' EXIT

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

# The TSan build compiles only the library sources its tests link, as read off the dev build. Its
# test preset sets G_SLICE=always-malloc: GLib's slice allocator, behind every GMime object, locks
# with futexes the sanitizer does not see, and two threads building mail then read as a race.
tsan() {
  mkdir -p build &&
    bash scripts/tsan_sources.sh build/dev >build/tsan-sources.txt &&
    cmake --preset tsan -DTANDREL_TSAN_SOURCES="$PWD/build/tsan-sources.txt" &&
    cmake --build --preset tsan &&
    ctest --preset tsan --output-on-failure -j"$jobs"
}

# What `make run` builds, with its own flags: NDEBUG, -O2 with the warnings only optimisation
# finds, -Werror. A tree whose dev build passes can still fail there (a variable only an assert
# reads). It compiles in the background at the lowest priority while the tests and the front end
# run, which wait on their peers and browsers for much of their time; the release stage waits for
# it, then starts the binary as `make run` does (desktop/tests/release_start_test.cpp).
release_log=build/release-build.log
release_start() {
  mkdir -p build
  # In a process group of its own, so that a run which stops early can end it whole.
  setsid -w bash -c 'cmake --preset release &&
    nice -n 19 cmake --build --preset release --target tandrel' >"$release_log" 2>&1 &
  release_pid=$!
}
release() {
  local rc=0
  wait "$release_pid" || rc=$?
  release_pid=""
  if ((rc != 0)); then
    tail -n 200 "$release_log"
    echo "make test: the release build failed (whole log: $release_log)"
    return "$rc"
  fi
  ctest --preset dev --output-on-failure -R '^desktop\.ReleaseStartTest$'
}
export TANDREL_REQUIRE_RELEASE_START=1

stage dependencies bash scripts/deps.sh
stage configure cmake --preset dev
stage build cmake --build --preset dev
release_start
# Twice as many suites as cores: many of them wait on their peers (Dovecot, the keyring, the SMTP
# and model servers) for much of their run. On two cores the stage took 4:34 with -j2 and 3:53
# with -j4.
stage tests ctest --preset dev --output-on-failure -j"$((2 * jobs))" \
  -E '^desktop\.ReleaseStartTest$'
stage "front end" bash scripts/web_test.sh
stage release release
stage TSan tsan
