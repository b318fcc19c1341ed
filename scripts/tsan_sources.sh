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
# The TSan build runs every core, account and app */tests/*_threads_test.cpp; the dev build
# compiled each into its folder's suite binary.
mapfile -t tests < <(find CMakeFiles/core_tests.dir CMakeFiles/account_tests.dir \
  CMakeFiles/app_tests.dir -name '*_threads_test.cpp.o')
if ((${#tests[@]} == 0)); then
  echo "tsan_sources: no threads test objects in $dir; build the dev preset first" >&2
  exit 1
fi
mapfile -t objects < <(find CMakeFiles/tandrel_core.dir CMakeFiles/ostivane_account.dir \
  CMakeFiles/tandrel_app.dir CMakeFiles/tandrel_testing.dir -name '*.cpp.o' ! -path '*cmake_pch*')
# Undefined references are ignored: the trace, not the output, is what counts.
c++ -fsanitize=address,undefined -no-pie -fuse-ld=lld "${tests[@]}" \
  -Wl,--start-lib "${objects[@]}" -Wl,--end-lib -Wl,--trace \
  -Wl,--unresolved-symbols=ignore-all -o /dev/null |
  sed -n 's#^CMakeFiles/\(tandrel_core\|ostivane_account\|tandrel_app\|tandrel_testing\)\.dir/\(.*\)\.o$#\2#p' |
  sort
