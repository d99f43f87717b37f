# Top-level entry points: `make demo` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: all deps build build-asan test demo deb bench fuzz fuzz-build clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

test: build build-asan
	ctest --preset default
	ctest --preset asan

# The demo needs the program and its signature files only; `make test` builds the rest.
demo: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target quenlow quenlow_signature_file
	scripts/demo

# A Debian package of the programs (not the tests) into build/, its dependencies worked out
# from the shared libraries; scripts/check-deb checks one made from a build.
deb: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target quenlow quenlow-wizard quenlow_signature_file quenlow_manpages
	cd build/default && cpack -G DEB

bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	scripts/run-bench

# Compiles the fuzz targets only (clang, warnings as errors); `make fuzz` also runs them.
fuzz-build: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target fuzz_targets

fuzz: fuzz-build
	scripts/run-fuzz

clean:
	rm -rf build
