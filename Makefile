# The front door: each target installs the Debian packages it needs when they
# are missing, then configures, builds and runs through the CMake presets.
#
#   make demo [ARGS="NAME... /gconf/key..."]   build, then read settings through a real JVM
#   make test                                 every suite: default and sanitize presets
#   make test-i386                            every suite on the 32-bit library in a 32-bit JVM
#   make package                              one .deb per architecture, built against Debian
#                                             11's C library, each loaded by a JVM
#   make test-debian11                        the packages and the JVM suites on Debian 11,
#                                             JDK 11 and 17, with its GConf
#   make test-debian13                        the packages and a build from source on Debian 13
#   make bench                                what each call costs, against its floor (amd64
#                                             and i386 JVMs)
#   make fuzz [FUZZ_SECONDS=60]               fuzz the decoding and the map's parsing, each for
#                                             FUZZ_SECONDS; fails on any finding

# GConf, where the distribution still has it (Debian 12; Debian 13 has none):
# its development files for a compile-time check, its daemon for the tests.
PACKAGES := cmake make g++ pkgconf libglib2.0-dev libglib2.0-bin dbus-daemon dbus-bin default-jdk-headless \
            dconf-service dconf-gsettings-backend gsettings-desktop-schemas \
            junit5 googletest libgtest-dev libgconf2-dev? gconf2? gconf-service?
I386_PACKAGES := g++-multilib libglib2.0-dev:i386 libgtest-dev:i386 openjdk-17-jdk-headless:i386 \
                 libgconf-2-4:i386 dconf-gsettings-backend:i386

FUZZ_SECONDS ?= 60

.PHONY: demo test test-i386 package test-debian11 test-debian13 bench fuzz deps deps-i386

deps:
	@scripts/install-deps.sh $(PACKAGES)

deps-i386: deps
	@scripts/install-deps.sh $(I386_PACKAGES)

demo: deps
	cmake --preset default
	cmake --build --preset default --target xdgdirectory demo_classes
	demo/run-demo.sh build/default $(ARGS)

test: deps
	cmake --workflow --preset default
	cmake --workflow --preset sanitize

test-i386: deps-i386
	cmake --workflow --preset i386

# The shipped builds: Release, against Debian 11's C library (a sysroot made
# under build/sysroot/ at the first configure), so that no symbol asks for a
# glibc newer than 2.17.
GLIBC_FLOOR := 2.17

package: deps-i386
	@scripts/install-deps.sh dpkg-dev
	for preset in release release-i386; do \
	    cmake --preset $$preset && cmake --build --preset $$preset && ctest --preset $$preset || exit 1; \
	done
	rm -rf build/packages
	cpack --preset release
	cpack --preset release-i386
	tests/scripts/check-package.sh build/packages/*_amd64.deb /usr/lib/jvm/java-17-openjdk-amd64 build/release/demo/classes $(GLIBC_FLOOR)
	tests/scripts/check-package.sh build/packages/*_i386.deb /usr/lib/jvm/java-17-openjdk-i386 build/release/demo/classes $(GLIBC_FLOOR)

test-debian11: package
	@scripts/install-deps.sh debootstrap
	tests/scripts/debian-leg.sh bullseye build/debian11

test-debian13: package
	@scripts/install-deps.sh debootstrap
	tests/scripts/debian-leg.sh trixie build/debian13

bench: deps-i386
	@scripts/install-deps.sh valgrind
	cmake --preset bench
	cmake --build --preset bench
	cmake --preset bench-i386
	cmake --build --preset bench-i386
	bench/run-bench.sh build/bench build/bench-i386

fuzz: deps
	@scripts/install-deps.sh clang-14 libclang-rt-14-dev libglib2.0-dev
	cmake --preset fuzz
	cmake --build --preset fuzz
	mkdir -p build/fuzz/decoder-corpus build/fuzz/convert-corpus
	build/fuzz/fuzz/utf16_decoder_fuzzer -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/ build/fuzz/decoder-corpus fuzz/decoder-corpus
	build/fuzz/fuzz/convert_syntax_fuzzer -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/ build/fuzz/convert-corpus fuzz/convert-corpus
