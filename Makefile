# Every target installs the Debian packages it needs first (only the missing
# ones), so that a fresh Debian 12 machine needs nothing but make.

JOBS ?= $(shell nproc)
TEST_BUILD := build/test
REL_BUILD := build/release

.PHONY: all deps test demo bench clean

all: test

deps:
	@scripts/install-deps.sh

$(TEST_BUILD)/build.ninja: | deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVARD_SANITIZE=ON -DHALVARD_TESTS=ON

$(REL_BUILD)/build.ninja: | deps
	cmake -S . -B $(REL_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVARD_TESTS=OFF -DHALVARD_BENCH=ON

test: deps $(TEST_BUILD)/build.ninja
	cmake --build $(TEST_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(TEST_BUILD) --output-on-failure -j $(JOBS) --timeout 600

demo: deps $(REL_BUILD)/build.ninja
	cmake --build $(REL_BUILD) -j $(JOBS) --target halvard_demo
	$(REL_BUILD)/examples/halvard_demo $(DEMO_ARGS)

bench: deps $(REL_BUILD)/build.ninja
	cmake --build $(REL_BUILD) -j $(JOBS) --target halvard_bench
	$(REL_BUILD)/bench/halvard_bench $(BENCH_ARGS)

clean:
	rm -rf build
