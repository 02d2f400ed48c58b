# Two commands do everything on a fresh Debian machine:
#   make demo                install what is missing, build, run the main job against the local platform
#   make test                install what is missing, build with sanitizers, run every test
# and against a real account:
#   make run ARGS="--help"   install what is missing, build the release binary, run it
JOBS ?= $(shell nproc)
ARGS ?=
# The compiler cache takes a unit's headers from the dependency file the
# compiler writes anyway, instead of running the preprocessor once more
# before each compile it has not seen: a first build with an empty cache
# then costs what it costs without one (a demo build 1,368 CPU-s against
# 1,461 with the extra pass).
export CCACHE_DEPEND ?= 1
# A unit compiled with a precompiled header is cached only when the cache may
# trust the header's macros and the time macros to the hash of the .gch file,
# which it adds to the unit's (cmake/zarn.cmake).
export CCACHE_SLOPPINESS ?= pch_defines,time_macros

.PHONY: setup setup-fuzz release run check-startup demo test test-build bench fuzz clean

setup:
	@bash scripts/setup.sh

build/release/build.ninja: | setup
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF >/dev/null

release: setup build/release/build.ninja
	@cmake --build build/release --target zarncli -j $(JOBS) >&2

run: release
	@./build/release/zarncli $(ARGS)

# The release link's start-up files (cmake/startup/) checked against what it
# linked: ordered names and string patterns that match nothing, and the
# processor probe that the link drops from the start (CI runs it).
check-startup: release
	@cmake --build build/release --target startup_check >&2

# The sanitized test build; -g1 keeps the file and line of every frame in a
# sanitizer's report. -Og, -O1 without the passes that get in a debugger's
# way (inlining of functions called once, scalar replacement, dead store
# elimination and a few more), compiles in far less time: a clean build
# took 4,203 CPU-s against 5,659 at -O1. Its frames stay small enough for
# the tests of deeply nested JSON, which overflow the stack when the whole
# tree is built at -O0. (The test sources alone do compile at -O0:
# ZARN_TEST_SOURCE_FLAGS in cmake/zarn.cmake.)
# (bench/build.sh reads TEST_CXX_FLAGS and DEMO_CXX_FLAGS from here, so it
# measures what `make test` and `make demo` build.)
# Both folders are configured again when this file changes, so that a folder
# built before takes new flags (cmake leaves an unchanged build file alone,
# hence the touch).
TEST_CXX_FLAGS = -Og -g1
build/test/build.ninja: Makefile | setup
	@cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$(TEST_CXX_FLAGS)" -DZARN_SANITIZE=ON -DZARN_TESTS=ON >/dev/null
	@touch $@

test-build: setup build/test/build.ninja
	@cmake --build build/test -j $(JOBS)

# The demo builds what it runs, the tool and the local platform
# (tests/localplatform), once and without sanitizers, in a folder of its own,
# then scripts/demo.sh runs the main job against the platform in a temporary
# HOME. `make test` still runs the same demo in the sanitized build.
# -Og, as in the test build: two clean builds in turns with -O1 took 1,451
# and 1,342 CPU-s against 1,625 and 1,548; -O0 compiles the longest units
# more slowly.
DEMO_CXX_FLAGS = -Og -DNDEBUG
build/demo/build.ninja: Makefile | setup
	@cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="$(DEMO_CXX_FLAGS)" \
	  -DZARN_STATIC_DEPS=OFF -DZARN_TESTS=ON >/dev/null
	@touch $@

demo: setup build/demo/build.ninja
	@cmake --build build/demo --target zarncli zarn-localplatform -j $(JOBS) >&2
	@bash scripts/demo.sh build/demo/zarncli build/demo/tests/zarn-localplatform

test: test-build
	@cd build/test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# The object-storage tests once more under ThreadSanitizer (the transfers,
# their session and the task group run parts on threads of their own). Only
# the obx test program and the libraries it links are built, in a folder of
# their own.
TSAN_CXX_FLAGS = -O1 -g1 -fsanitize=thread -Wno-tsan
TSAN_TESTS = ResumableSession*:DamagedDownload*:UploadFile*:DownloadFile*:ResumableCopyObject*:TaskGroup*
build/tsan/build.ninja: Makefile | setup
	@cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$(TSAN_CXX_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DZARN_TESTS=ON >/dev/null
	@touch $@

.PHONY: tsan
tsan: setup build/tsan/build.ninja
	@cmake --build build/tsan --target obx_tests -j $(JOBS) >&2
	@TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ./build/tsan/tests/obx_tests --gtest_filter='$(TSAN_TESTS)'

# The benchmarks (bench/) are built in the release folder (build/release/bench/),
# from the objects the release binary is made of: they cost their own
# sources and links alone, and CI builds them there (without running them),
# so that none stops compiling unseen. ZARN_BENCH adds the bench programs and
# nothing else: zarncli's flags and link stay as they are.
bench: setup build/release/build.ninja
	@grep -q '^ZARN_BENCH:BOOL=ON$$' build/release/CMakeCache.txt || cmake -S . -B build/release -DZARN_BENCH=ON >/dev/null
	@cmake --build build/release --target benchmarks -j $(JOBS) >&2

# libFuzzer targets (fuzz/): a clang build of their own in build/fuzz, then each
# target replays its seed corpus and regressions and fuzzes FUZZ_SECONDS on a
# copy of its seed corpus, FUZZ_JOBS at a time (fuzz/run.sh).
# The build makes only the fuzz targets and the libraries they link (no tests,
# no zarncli), in unity batches as the other builds do, since CI builds it on
# every run: 93 units (229 with one per source), a clean build 1,342 CPU-s.
# FUZZ_TARGETS="a b" builds and runs just those.
# Clang 16 lacks only the feature-test value that libstdc++ 12 asks of it
# before it offers std::expected, so the build states it.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 3
FUZZ_TARGETS ?=
FUZZ_CXX_FLAGS = -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined \
  -fno-sanitize-recover=undefined -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L

# setup-fuzz installs what setup does and the fuzz build's compiler, once a run.
setup-fuzz:
	@bash scripts/setup.sh fuzz

build/fuzz/build.ninja: | setup-fuzz
	@CC=clang-16 CXX=clang++-16 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARN_TESTS=OFF \
	  -DZARN_FUZZ=ON -DCMAKE_CXX_FLAGS="$(FUZZ_CXX_FLAGS)" -DCMAKE_C_FLAGS="$(FUZZ_CXX_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null

fuzz: setup-fuzz build/fuzz/build.ninja
	@cmake --build build/fuzz -j $(JOBS) --target $(or $(FUZZ_TARGETS),fuzz_all) >&2
	@bash fuzz/run.sh build/fuzz/fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

clean:
	rm -rf build
