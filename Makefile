# Every target installs the Debian packages it needs first (only the missing
# ones), so that a fresh Debian 12 machine needs nothing but make.

JOBS ?= $(shell nproc)
TEST_BUILD := build/test
REL_BUILD := build/release
FUZZ_BUILD := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= $(notdir $(basename $(subst _fuzz.cpp,,$(wildcard fuzz/*_fuzz.cpp))))

.PHONY: all deps test demo bench fuzz clean install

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
	cmake --build $(REL_BUILD) -j $(JOBS) --target halvard_demo halvard_backup_demo
	@# A backup of a sample PC through the exported functions, restored with 7z.
	$(REL_BUILD)/examples/halvard_backup_demo
	@# The file index of a folder.
	$(REL_BUILD)/examples/halvard_demo $(DEMO_ARGS)
	@# An NTFS sample volume (mkntfs, filled through an ntfs-3g mount), indexed and searched.
	@[ -f $(REL_BUILD)/ntfs-sample.img ] || tests/fixtures/make_ntfs_image.sh $(REL_BUILD)/ntfs-sample.img 48 4096 512 >/dev/null 2>&1 \
	  || { echo "NTFS demo skipped: the sample image needs mkntfs, ntfs-3g and FUSE (as root)"; rm -f $(REL_BUILD)/ntfs-sample.img; }
	@[ ! -f $(REL_BUILD)/ntfs-sample.img ] || $(REL_BUILD)/examples/halvard_demo --ntfs $(REL_BUILD)/ntfs-sample.img
	@# A FAT32 sample volume (mkfs.fat and mtools), indexed raw with LoadFATVolume and searched.
	sh tests/fixtures/make_fat_image.sh 32 $(REL_BUILD)/fat-sample.img $(REL_BUILD)/fat-sample-root
	$(REL_BUILD)/examples/halvard_demo --fat $(REL_BUILD)/fat-sample.img $(REL_BUILD)/fat-sample-root

bench: deps $(REL_BUILD)/build.ninja
	cmake --build $(REL_BUILD) -j $(JOBS) --target halvard_bench
	$(REL_BUILD)/bench/halvard_bench $(BENCH_ARGS)

$(FUZZ_BUILD)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DHALVARD_SANITIZE=ON -DHALVARD_FUZZ=ON -DHALVARD_TESTS=ON

# Fuzzes each target for FUZZ_SECONDS, FUZZ_JOBS of them at once, starting
# from the committed corpus (fuzz/run.sh: a working copy of it grows under
# build/fuzz; crashes and hangs land in build/fuzz/crashes).
FUZZ_JOBS ?= 1
fuzz: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

# The library, its headers and data files, and a machine map naming them,
# below PREFIX.
PREFIX ?= /usr/local
install: deps $(REL_BUILD)/build.ninja
	cmake --build $(REL_BUILD) -j $(JOBS) --target halvard
	cmake --install $(REL_BUILD) --prefix $(PREFIX)

clean:
	rm -rf build
