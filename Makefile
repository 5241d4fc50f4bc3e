# Entry points: make run, make test (both install what a fresh machine lacks),
# make build, make bench, make fuzz, make install, make deb.
.PHONY: run test build bench fuzz deps clean install deb

PREFIX ?= /usr/local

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

# Installs under PREFIX (default /usr/local); DESTDIR stages the install.
install: deps
	@cmake -S . -B build-install -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLOPPO_TESTS=OFF \
		-DCMAKE_INSTALL_PREFIX="$(PREFIX)" >/dev/null
	@cmake --build build-install
	@DESTDIR="$(DESTDIR)" cmake --install build-install

# A Debian package of the program, installed under /usr, in build-deb/.
deb: deps
	@cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLOPPO_TESTS=OFF \
		-DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	@cmake --build build-deb
	@cd build-deb && cpack -G DEB
	@ls build-deb/*.deb

bench: deps build
	@scripts/bench

fuzz: deps
	@scripts/fuzz

clean:
	rm -rf build build-test build-fuzz build-install build-deb
