# make run: install what is missing, build, start the tool on the simulated acceptor.
# make test: install what is missing, build with sanitizers, run the whole suite.
# make fuzz: build the libFuzzer targets with clang, run each for a minute on a copy of its corpus.
# make fuzz-regress: build them and run each a few seconds from the stored corpus; fails on a crash.
# make package: the Debian package, checked by lintian; make package-check: its contents too.
# make install-check: the package installed on a clean Debian system, every plugin used there.
# make tsan: the thread-heavy tests built and run under ThreadSanitizer.
SHELL := /bin/bash
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test deps build bench package package-check install-check tsan clean deps-fuzz fuzz-build fuzz fuzz-regress format format-check lint

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_TESTS=OFF >/dev/null
	@cmake --build build/run -j $(JOBS) --target kivo-service kivo kivo-sim

run: build
	@scripts/run-tool build/run/kivo-service --simulate $(ARGS)

test: deps
	@cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DKIVO_SANITIZE=ON -DKIVO_BENCH=OFF >/dev/null
	@cmake --build build/test -j $(JOBS)
	@cd build/test && ctest --output-on-failure

SOURCES = $(shell git ls-files --cached --others --exclude-standard '*.cpp' '*.h')

# The style is .clang-format's; format-check fails on any difference.
format:
	@clang-format -i $(SOURCES)

format-check: deps
	@clang-format --dry-run --Werror $(SOURCES)

# clang-tidy (.clang-tidy: bugprone, performance) over the tool's and the simulator's sources, on
# the test build's compile commands.
lint: deps
	@cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DKIVO_SANITIZE=ON -DKIVO_BENCH=OFF >/dev/null
	@cmake --build build/test -j $(JOBS) --target kivo_core kivo_line kivo_ui kivo_sim kivo_host >/dev/null
	@run-clang-tidy -p build/test -quiet -j $(JOBS) '$(CURDIR)/(src|sim)/' 2>&1 | \
		grep -v -e '^clang-tidy' -e 'warnings generated' -e '^Suppressed' -e '^Use -header-filter' \
		-e 'NOLINT' -e '^$$'; test $${PIPESTATUS[0]} -eq 0

# Builds the benchmark programs into build/run/ (they print their figures when run).
bench: build
	@cmake --build build/run -j $(JOBS)

FUZZ_TARGETS := fuzz_status fuzz_config_read fuzz_note_capture fuzz_firmware fuzz_flash_upload fuzz_text fuzz_cli_args \
	fuzz_profile fuzz_procedure fuzz_history_address
FUZZ_TIME ?= 60
FUZZ_REGRESS_TIME ?= 5
FUZZ_FLAGS := -timeout=25 -print_final_stats=1
# A target's dictionary (fuzz/TARGET.dict), when it has one: words compared where libFuzzer
# cannot see them (inside Qt).
fuzz_dict = $$([ -f fuzz/$(1).dict ] && echo -dict=fuzz/$(1).dict)

deps-fuzz:
	@scripts/install-deps --fuzz

fuzz-build: deps-fuzz
	@CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_FUZZ=ON \
		-DKIVO_TESTS=OFF -DKIVO_BENCH=OFF >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target fuzz_all

# New inputs go to build/fuzz/corpus/, crashes to build/fuzz/artifacts/; fuzz/corpus/ stays as it is.
fuzz: fuzz-build
	@failed=""; for t in $(FUZZ_TARGETS); do \
		rm -rf build/fuzz/corpus/$$t build/fuzz/artifacts/$$t; \
		mkdir -p build/fuzz/corpus/$$t build/fuzz/artifacts/$$t build/fuzz/logs; \
		cp fuzz/corpus/$$t/* build/fuzz/corpus/$$t/; \
		build/fuzz/fuzz/$$t $(FUZZ_FLAGS) $(call fuzz_dict,$$t) -max_total_time=$(FUZZ_TIME) \
			-artifact_prefix=build/fuzz/artifacts/$$t/ build/fuzz/corpus/$$t \
			>build/fuzz/logs/$$t.log 2>&1 || failed="$$failed $$t"; \
		echo "$$t: $$(grep -E '^#[0-9]+' build/fuzz/logs/$$t.log | tail -1)"; \
		grep -E 'invariant failed|ERROR: |Test unit written' build/fuzz/logs/$$t.log || true; \
	done; \
	if [ -n "$$failed" ]; then echo "crashed:$$failed (see build/fuzz/logs/)"; exit 1; fi

# The stored corpus is only read: new inputs land in build/fuzz/regress/.
fuzz-regress: fuzz-build
	@failed=""; for t in $(FUZZ_TARGETS); do \
		rm -rf build/fuzz/regress/$$t; mkdir -p build/fuzz/regress/$$t build/fuzz/logs; \
		build/fuzz/fuzz/$$t $(FUZZ_FLAGS) $(call fuzz_dict,$$t) -max_total_time=$(FUZZ_REGRESS_TIME) \
			-artifact_prefix=build/fuzz/regress/$$t/ build/fuzz/regress/$$t fuzz/corpus/$$t \
			>build/fuzz/logs/$$t.regress.log 2>&1 || failed="$$failed $$t"; \
		echo "$$t: $$(grep -E '^#[0-9]+' build/fuzz/logs/$$t.regress.log | tail -1)"; \
		grep -E 'invariant failed|ERROR: |Test unit written' build/fuzz/logs/$$t.regress.log || true; \
	done; \
	if [ -n "$$failed" ]; then echo "crashed:$$failed (see build/fuzz/logs/)"; exit 1; fi

# A Debian package in build/package/: sudo apt install ./build/package/kivo-service_1.06-1_*.deb
# Built with Debian's hardening flags, stripped; lintian (when installed) fails it on an error.
PKG_FLAGS = $(shell dpkg-buildflags --get CPPFLAGS) $(filter-out -g,$(shell dpkg-buildflags --get CXXFLAGS))
package: deps
	@cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
		-DKIVO_TESTS=OFF -DKIVO_BENCH=OFF -DCMAKE_CXX_FLAGS="$(PKG_FLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$(shell dpkg-buildflags --get LDFLAGS) -Wl,-z,now" >/dev/null
	@cmake --build build/package -j $(JOBS) --target kivo-service kivo kivo-sim packaging_docs
	@rm -f build/package/*.deb
	@cd build/package && cpack -G DEB >/dev/null && ls *.deb
	@if command -v lintian >/dev/null; then lintian --fail-on error build/package/*.deb; \
		else echo "lintian is not installed: the package was not checked"; fi

# The package holds what it should and lintian finds neither an error nor a warning in it.
package-check: package
	@scripts/check-package build/package/*.deb

# The tests whose work crosses threads, built with ThreadSanitizer in build/tsan and run there:
# the station, the history's writer and spool, kivo's ports in process (run, wait-for-unit,
# Ctrl-C in each, the history's waits), the bench window's station thread and the production
# window's tiles against kivo-sim. A report in the project's code fails its test (exit 66);
# scripts/tsan.supp names what is Qt's own. Left out: the click-latency figure and a hands-free
# visit's 5 s real-time bound (ThreadSanitizer's slowness, not the window's), and the end-to-end
# tests that drive kivo as a process through QProcess (their signals' paths run in process here).
TSAN_TESTS := ^(Station\.|History[A-Za-z]*\.|Each/HistoryStore\.|CliRun\.|OneFixture\.|CliWaitForUnit\.|CliHistoryWaits\.|WindowOnItsThread\.|ProductionTest\.)
TSAN_SKIPPED := ProductionTest\.(AnswersAClickWhileThreeTilesFlash|StartOnConnectWaitsForTheCodeItStores)
tsan: deps
	@cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DKIVO_TSAN=ON -DKIVO_BENCH=OFF >/dev/null
	@cmake --build build/tsan -j $(JOBS) --target unit_tests history_tests cli_tests widget_tests \
		production_tests kivo-sim
	@cd build/tsan && TSAN_OPTIONS="suppressions=$(CURDIR)/scripts/tsan.supp halt_on_error=0 \
		second_deadlock_stack=1" ctest --output-on-failure -R '$(TSAN_TESTS)' -E '$(TSAN_SKIPPED)'

# The package on a minimal Debian system made with mmdebstrap (root: it uses chroot): installed
# with apt-get --no-install-recommends, then the command line, both histories, the report and
# both windows used there (scripts/install-check).
install-check: package
	@scripts/install-deps --install-check
	@scripts/install-check build/package/*.deb

clean:
	rm -rf build
