# The front door: each target installs the Debian packages it needs when they
# are missing, then configures, builds and runs through the CMake presets.
#
#   make demo [ARGS="NAME... /gconf/key..."]   build, then read settings through a real JVM
#   make test                                 every suite: default and sanitize presets
#   make test-i386                            every suite on the 32-bit library in a 32-bit JVM
#   make package                              one .deb per architecture, each loaded by a JVM
#   make bench                                what each call costs, against its floor
#   make fuzz [FUZZ_SECONDS=60]               fuzz the conversion; fails on any finding

PACKAGES := cmake make g++ pkgconf libgconf2-dev gconf2 gconf-service dbus-daemon dbus-bin \
            openjdk-17-jdk-headless junit5 googletest libgtest-dev
I386_PACKAGES := g++-multilib libgconf-2-4:i386 libglib2.0-dev:i386 libdbus-1-dev:i386 \
                 libgtest-dev:i386 openjdk-17-jdk-headless:i386

FUZZ_SECONDS ?= 60

.PHONY: demo test test-i386 package bench fuzz deps deps-i386

deps:
	@scripts/install-deps.sh $(PACKAGES)

deps-i386: deps
	@scripts/install-deps.sh $(I386_PACKAGES)
	@scripts/make-i386-sysroot.sh build/i386-sysroot

demo: deps
	cmake --preset default
	cmake --build --preset default --target xdgdirectory demo_classes
	demo/run-demo.sh build/default $(ARGS)

test: deps
	cmake --workflow --preset default
	cmake --workflow --preset sanitize

test-i386: deps-i386
	cmake --workflow --preset i386

package: deps-i386
	@scripts/install-deps.sh dpkg-dev
	cmake --preset default
	cmake --build --preset default
	cmake --preset i386
	cmake --build --preset i386
	rm -rf build/packages
	cpack --preset default
	cpack --preset i386
	tests/scripts/check-package.sh build/packages/*_amd64.deb /usr/lib/jvm/java-17-openjdk-amd64 build/default/demo/classes
	tests/scripts/check-package.sh build/packages/*_i386.deb /usr/lib/jvm/java-17-openjdk-i386 build/default/demo/classes

bench: deps
	@scripts/install-deps.sh valgrind
	cmake --preset release
	cmake --build --preset release
	bench/run-bench.sh build/release

fuzz: deps
	@scripts/install-deps.sh clang-14 libclang-rt-14-dev libglib2.0-dev
	cmake --preset fuzz
	cmake --build --preset fuzz
	mkdir -p build/fuzz/corpus
	build/fuzz/fuzz/modified_utf8_fuzzer -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/ build/fuzz/corpus fuzz/corpus
