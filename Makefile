# make run: install what is missing, build, start the tool on the simulated acceptor.
# make test: install what is missing, build with sanitizers, run the whole suite.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test deps build bench clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_TESTS=OFF >/dev/null
	@cmake --build build/run -j $(JOBS) --target kivo-service kivo-sim

run: build
	@scripts/run-tool build/run/kivo-service --simulate $(ARGS)

test: deps
	@cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DKIVO_SANITIZE=ON -DKIVO_BENCH=OFF >/dev/null
	@cmake --build build/test -j $(JOBS)
	@cd build/test && ctest --output-on-failure

# Builds the benchmark programs into build/run/ (they print their figures when run).
bench: build
	@cmake --build build/run -j $(JOBS)

clean:
	rm -rf build
