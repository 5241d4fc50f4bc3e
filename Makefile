# Entry points: make run, make test (both install what a fresh machine lacks),
# make build, make bench, make fuzz.
.PHONY: run test build bench fuzz deps clean

deps:
	@scripts/install-deps

build:
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLOPPO_TESTS=OFF >/dev/null
	@cmake --build build

run: deps build
	@scripts/demo

test: deps
	@cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFLOPPO_SANITIZE=ON >/dev/null
	@cmake --build build-test
	@cd build-test && ctest --output-on-failure -j2

bench: deps build
	@scripts/bench

fuzz: deps
	@scripts/fuzz

clean:
	rm -rf build build-test build-fuzz
