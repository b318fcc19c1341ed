# Entry points for people and CI. Each one first installs what is missing (quiet otherwise).
NPROC := $(shell nproc)
CXX_DIRS := $(wildcard core app account desktop testing bench)

.PHONY: deps build test run bench format

deps:
	@bash scripts/deps.sh

build: deps
	cmake --preset dev
	cmake --build --preset dev

test: build
	ctest --preset dev --output-on-failure -j$(NPROC)
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan --output-on-failure

run: deps
	cmake --preset release
	cmake --build --preset release --target tandrel
	bash scripts/run.sh ./build/release/desktop/tandrel

bench: deps
	cmake --preset release
	cmake --build --preset release --target store_bench hostile_input
	./build/release/bench/store_bench
	./build/release/bench/hostile_input

format:
	find $(CXX_DIRS) -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | xargs -0 -r clang-format -i
