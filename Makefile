# Entry points for people and CI. Each one first installs what is missing (quiet otherwise).
CXX_DIRS := $(wildcard core mailwire app account desktop testing bench tools)

.PHONY: deps build build-cost test run bench page-bench format wire-types

deps:
	@bash scripts/deps.sh

build: deps
	cmake --preset dev
	cmake --build --preset dev -j$$(bash scripts/jobs.sh dev)

# Ends with the wall time of each stage (dependencies, configure, build, tests, TSan).
test:
	@bash scripts/test.sh

# The cost of the last dev build: CPU-seconds and steps of its compiles and links, the ten slowest.
build-cost:
	@bash scripts/build_cost.sh build/dev

# Writes web/src/api/wire.ts again from the C++ signatures and field tables (commit the result).
wire-types: deps
	cmake --preset dev
	cmake --build --preset dev -j$$(bash scripts/jobs.sh dev) --target wire_types

run: deps
	cmake --preset release
	cmake --build --preset release -j$$(bash scripts/jobs.sh release) --target tandrel
	bash scripts/run.sh ./build/release/desktop/tandrel

bench: deps
	cmake --preset release
	cmake --build --preset release -j$$(bash scripts/jobs.sh release) --target store_bench hostile_input snapshot_bench sync_bench
	./build/release/bench/store_bench
	./build/release/bench/hostile_input
	./build/release/bench/snapshot_bench
	./build/release/bench/sync_bench

# The page on generated stores of 1k, 10k, 50k and 100k mails: the real binary in its web shell, in
# headless Chromium (web/bench/page_bench.ts). A bench: `make test` never runs it.
page-bench: deps
	cmake --preset release
	cmake --build --preset release -j$$(bash scripts/jobs.sh release) --target tandrel dovecot_peer openai_server page_bench_store
	cd web && TANDREL_BIN=../build/release/desktop/tandrel npm run bench:page

format:
	find $(CXX_DIRS) -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | xargs -0 -r clang-format -i
