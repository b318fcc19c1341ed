#!/usr/bin/env bash
# Prints the library sources the ThreadSanitizer tests link, one path per line, read off the dev
# build: the threads tests' objects are linked against the libraries' objects as lazy members
# (lld's --start-lib), and the linker's trace names each object it had to pull in. The TSan build
# then compiles those sources only, instead of every library source.
#
#   scripts/tsan_sources.sh <dev build dir> > sources.txt
set -euo pipefail
dir=$1
cd "$dir"
# The TSan build runs every core, mailwire, account and app */tests/*_threads_test.cpp; the dev
# build compiled each into its folder's suite binary.
# Only objects of the current build graph count: a batch or a test that is gone leaves its old
# object on disk, and linking it too would define its symbols twice.
mapfile -t graph < <(ninja -t targets all | sed -n 's#^\(CMakeFiles/[^:]*\.o\): .*#\1#p')
mapfile -t tests < <(printf '%s\n' "${graph[@]}" |
  grep -E '^CMakeFiles/(core|mailwire|account|app)_tests\.dir/.*_threads_test\.cpp\.o$')
if ((${#tests[@]} == 0)); then
  echo "tsan_sources: no threads test objects in $dir; build the dev preset first" >&2
  exit 1
fi
# A library compiled in unity batches (TANDREL_UNITY) has one object per batch; the threads tests
# themselves are compiled alone.
mapfile -t objects < <(printf '%s\n' "${graph[@]}" |
  grep -E '^CMakeFiles/(tandrel_core|tandrel_mailwire|ostivane_account|tandrel_app|tandrel_testing)\.dir/.*\.(cpp|cxx)\.o$' |
  grep -v cmake_pch)
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' CMakeCache.txt)
# Undefined references are ignored: the trace, not the output, is what counts. A batch object
# that was pulled in stands for every source of its batch, read off the batch's source file.
c++ -fsanitize=address,undefined -no-pie -fuse-ld=lld "${tests[@]}" \
  -Wl,--start-lib "${objects[@]}" -Wl,--end-lib -Wl,--trace \
  -Wl,--unresolved-symbols=ignore-all -o /dev/null |
  sed -n 's#^\(CMakeFiles/\(tandrel_core\|tandrel_mailwire\|ostivane_account\|tandrel_app\|tandrel_testing\)\.dir/.*\)\.o$#\1#p' |
  while read -r object_source; do
    if [[ $object_source == */Unity/unity_*_cxx.cxx ]]; then
      sed -n "s#^\#include \"$source_dir/\(.*\)\"\$#\1#p" "$object_source"
    else
      echo "${object_source#CMakeFiles/*.dir/}"
    fi
  done |
  sort -u
