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

# Fuzzes each target for FUZZ_SECONDS, starting from the committed corpus (a
# working copy of it grows under build/fuzz); crashes land in build/fuzz/crashes.
# An input that runs longer than 10 s is a finding (a hang), as is a crash.
# Saved indexes are fuzzed up to 1 MiB; the other targets take the default
# length or that of their largest seed.
fuzz: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))
	@mkdir -p $(FUZZ_BUILD)/crashes
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  echo "== $$t ($(FUZZ_SECONDS) s)"; \
	  case $$t in saved_index) extra=-max_len=1048576 ;; *) extra= ;; esac; \
	  $(FUZZ_BUILD)/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	    $$extra -artifact_prefix=$(FUZZ_BUILD)/crashes/$$t- \
	    $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t \
	    2>&1 | grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss|==.*ERROR|SUMMARY)' ; \
	done

# The library, its headers and data files, and a machine map naming them,
# below PREFIX.
PREFIX ?= /usr/local
install: deps $(REL_BUILD)/build.ninja
	cmake --build $(REL_BUILD) -j $(JOBS) --target halvard
	cmake --install $(REL_BUILD) --prefix $(PREFIX)

clean:
	rm -rf build
