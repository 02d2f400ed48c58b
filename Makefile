# Two commands do everything on a fresh Debian machine:
#   make run ARGS="--help"   install what is missing, build the release binary, run it
#   make test                install what is missing, build with sanitizers, run every test
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: setup release run test test-build bench clean

setup:
	@bash scripts/setup.sh

build/release/build.ninja: | setup
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF >/dev/null

release: setup build/release/build.ninja
	@cmake --build build/release --target zarncli -j $(JOBS) >&2

run: release
	@./build/release/zarncli $(ARGS)

build/test/build.ninja: | setup
	@cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g1" -DZARN_SANITIZE=ON -DZARN_TESTS=ON >/dev/null

test-build: setup build/test/build.ninja
	@cmake --build build/test -j $(JOBS)

test: test-build
	@cd build/test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

build/bench/build.ninja: | setup
	@cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCH=ON >/dev/null

bench: setup build/bench/build.ninja
	@cmake --build build/bench -j $(JOBS)

clean:
	rm -rf build
