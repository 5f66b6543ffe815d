# The front door: each target installs the Debian packages it needs when they
# are missing, then configures, builds and runs through the CMake presets.
#
#   make demo [ARGS="NAME... /gconf/key..."]   build, then read settings through a real JVM
#   make test                                 every suite: default and sanitize presets
#   make test-i386                            every suite on the 32-bit library in a 32-bit JVM
#   make package [ARCH=amd64]                 one .deb, one RPM and one tarball per architecture
#                                             (amd64, i386, arm64, armhf, ppc64el, s390x,
#                                             riscv64; with ARCH, that one alone), each built
#                                             against an old C library and checked (lintian,
#                                             rpmlint, an upgrade, the files); amd64's and
#                                             i386's loaded by a JVM
#   make reproducible                         the packages built twice, from clones of this
#                                             commit at two paths: the same bytes
#   make test-debian11                        the packages and the JVM suites on Debian 11,
#                                             JDK 11 and 17, with its GConf
#   make test-debian13                        the packages and a build from source on Debian 13
#   make test-cross                           the native tests and the JVM suites of each
#                                             other architecture under qemu-user
#   make bench                                what each call costs, against its floor (amd64
#                                             and i386 JVMs)
#   make fuzz [FUZZ_SECONDS=60]               fuzz the decoding, the map's parsing and the
#                                             XSETTINGS property's reading, each for
#                                             FUZZ_SECONDS; fails on any finding
#   make coverage                             the native tests and the JVM suites on a build with
#                                             gcc's coverage: gcovr's tables of src/, and
#                                             build/coverage/summary.json
#   make mutation [MUTANTS=80 SEED=N]         mutants of src/ drawn at random, each run against
#                                             the suites that run its line: the score and the
#                                             survivors
#   make lint-docs                            markdownlint over README.md, CHANGELOG.md and docs/
#   make check-packages                       whether every target's packages install together
#   make roots                                every leg's root, made ahead side by side (kept)
#
# CI (.ci/run) runs all but demo, bench, coverage and mutation (and Debian 11's amd64 JDK 17);
# docs/testing.md tells how each works.

# What make demo needs: the build (CMake, g++, GLib's headers, a JDK), and
# the private session it reads from where there is no session bus: D-Bus,
# dconf with GNOME's schemas and map, and GConf where the distribution still
# has it (Debian 12; Debian 13 has none).
DEMO_PACKAGES := cmake make g++ pkgconf libglib2.0-dev libglib2.0-bin dbus-daemon dbus-bin default-jdk-headless \
                 dconf-service dconf-gsettings-backend gsettings-desktop-schemas gconf2? gconf-service?
# What make test adds: GConf's development files for a compile-time check;
# JUnit and GoogleTest; the Settings portal, its GTK backend and a display
# for it (the sandbox tests); the desktops' settings daemons, weston, GTK 3
# for python3 (the oracle of what GTK shows) and libxcb's headers (the tests'
# own manager): the XSETTINGS tests, each daemon's where the release has it
# (xauth for a server that refuses the process);
# the toolkits that run GTK 3 in the JVM beside the library (JavaFX, SWT, and
# a JRE with AWT for Swing's GTK look and feel); dbus-launch, with which
# libdbus would start a bus where the process knows none (a case the library
# must not let GConf come to).
PACKAGES := $(DEMO_PACKAGES) junit5 googletest libgtest-dev libgconf2-dev? \
            xdg-desktop-portal xdg-desktop-portal-gtk xvfb xauth dbus-x11 \
            libxcb1-dev python3-gi gir1.2-gtk-3.0 xsettingsd? gnome-settings-daemon? xfce4-settings? xfconf? \
            mate-settings-daemon? cinnamon-settings-daemon? weston? \
            default-jre openjfx? libswt-gtk-4-java? libswt-gtk-4-jni? libswt-cairo-gtk-4-jni?
I386_PACKAGES := g++-i686-linux-gnu libglib2.0-dev:i386 libgtest-dev:i386 openjdk-17-jdk-headless:i386 \
                 libgconf-2-4:i386 dconf-gsettings-backend:i386 libxcb1-dev:i386

# The architectures, from architectures.tsv (its columns are named there;
# awk counts them: $$1 Debian's name, $$6 the cross compiler's prefix, $$9
# the emulated leg): every one is shipped; those with a leg of their own run
# under qemu-user (make test-cross), built with Debian 12's cross compilers.
comma := ,
architectures = $(shell awk '!/^\#/ && NF $(1) {print $(2)}' architectures.tsv)
SHIPPED_ARCHITECTURES := $(call architectures,,$$1)
CROSS_ARCHITECTURES := $(call architectures,&& $$9 != "-",$$1)
CROSS_PACKAGES := dpkg-dev $(call architectures,&& $$9 != "-","g++-" substr($$6$(comma) 1$(comma) length($$6) - 1))
# What the packages are made and checked with: rpmbuild (Debian's rpm),
# lintian and rpmlint.
PACKAGING_PACKAGES := rpm lintian rpmlint
# The architectures make package builds: ARCH alone where it is given, else
# every one shipped; and what building them needs besides the suites'
# packages: each one's cross compiler (architectures.tsv's $$6), dpkg-dev
# for a cross build, and i386's JDK and libraries for its JVM check.  The
# machine's own architecture needs no foreign architecture and no cross
# compiler.
PACKAGE_ARCHITECTURES := $(or $(ARCH),$(SHIPPED_ARCHITECTURES))
cross_compiler = $(shell awk '!/^\#/ && NF && $$1 == "$(1)" && $$6 != "-" {print "g++-" substr($$6, 1, length($$6) - 1)}' architectures.tsv)
PACKAGE_PACKAGES := $(PACKAGES) $(PACKAGING_PACKAGES) $(foreach arch,$(PACKAGE_ARCHITECTURES),$(call cross_compiler,$(arch))) \
                    $(if $(filter-out amd64 i386,$(PACKAGE_ARCHITECTURES)),dpkg-dev) \
                    $(if $(filter i386,$(PACKAGE_ARCHITECTURES)),$(I386_PACKAGES))
# What the other Debian releases' legs, the emulated legs, the bench and the
# fuzzers add.
LEG_PACKAGES := debootstrap
EMULATOR_PACKAGES := qemu-user-static
BENCH_PACKAGES := valgrind
COVERAGE_PACKAGES := gcovr
FUZZ_PACKAGES := clang-14 libclang-rt-14-dev
# Every package any target installs: they install together, and none removes
# another (make check-packages asks apt).
ALL_PACKAGES := $(PACKAGES) $(I386_PACKAGES) $(CROSS_PACKAGES) $(PACKAGING_PACKAGES) $(LEG_PACKAGES) \
                $(EMULATOR_PACKAGES) $(BENCH_PACKAGES) $(COVERAGE_PACKAGES) $(FUZZ_PACKAGES)

FUZZ_SECONDS ?= 60

# Builds and test runs use every core this machine gives the run (nproc
# follows taskset), unless the caller says otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(shell nproc)
export CTEST_PARALLEL_LEVEL ?= $(shell nproc)

.PHONY: demo test test-default test-sanitize test-i386 check-packages package packages reproducible roots \
        test-debian11 test-debian13 test-cross bench coverage mutation fuzz fuzz-decoder fuzz-convert fuzz-xsettings lint-docs \
        deps deps-demo deps-i386

deps-demo:
	@scripts/install-deps.sh $(DEMO_PACKAGES)

deps:
	@scripts/install-deps.sh $(PACKAGES)

check-packages:
	@scripts/install-deps.sh --coexist $(ALL_PACKAGES)

deps-i386: deps
	@scripts/install-deps.sh $(I386_PACKAGES)

demo: deps-demo
	cmake --preset demo
	cmake --build --preset demo
	demo/run-demo.sh build/demo $(ARGS)

# What the machine must allow is checked first, before anything is installed
# or built (scripts/check-machine.sh); then the two presets side by side,
# each one's output shown whole when it ends.
test:
	@scripts/check-machine.sh $(PACKAGES)
	@scripts/install-deps.sh $(PACKAGES)
	@$(MAKE) --no-print-directory -j2 --output-sync=target test-default test-sanitize

test-default test-sanitize:
	cmake --workflow --preset $(@:test-%=%)

# One preset alone: as many suites at a time as make test's two presets side
# by side give (they mostly wait on their X servers, buses and timeouts; on
# 2 cores 174 s so, against 263 s).
test-i386: deps-i386
	CTEST_PARALLEL_LEVEL=$$((2 * $(CTEST_PARALLEL_LEVEL))) cmake --workflow --preset i386

# The shipped builds: Release, against an old C library (a sysroot made under
# build/sysroot/ at the first configure): Debian 11's, so that no symbol asks
# for a glibc newer than 2.17, where this machine's mirror still has Debian 11
# for the architecture; Debian 12's for ppc64el and s390x, Debian 13's for
# riscv64 (architectures.tsv).  Each preset's own ELF check holds it to its
# floor.  The packages' times are the commit's (packaging/make-packages.sh).
packages:
	@for arch in $(PACKAGE_ARCHITECTURES); do scripts/architecture.sh debian debian=$$arch >/dev/null || exit 2; done
	@scripts/install-deps.sh $(PACKAGE_PACKAGES)
	packaging/make-packages.sh $(PACKAGE_ARCHITECTURES)

# Each architecture's packages checked; a JVM loads amd64's and i386's here
# (the others' JVMs run in make test-cross).
package: packages
	@for arch in $(PACKAGE_ARCHITECTURES); do \
	    case $$arch in amd64|i386) jvm=/usr/lib/jvm/java-17-openjdk-$$arch classes=build/release/demo/classes ;; \
	                   *) jvm=- classes=- ;; esac; \
	    tests/scripts/check-package.sh build/packages/*_$$arch.deb $$jvm $$classes || exit 1; \
	done

# Two clones of this commit, at paths of different lengths, each make its
# packages (the sysroots copied from this checkout where it has them): every
# file must be the same.
reproducible: deps-i386
	@scripts/install-deps.sh $(CROSS_PACKAGES) $(PACKAGING_PACKAGES)
	tests/scripts/check-reproducible.sh $(SHIPPED_ARCHITECTURES)

test-debian11: package
	@scripts/install-deps.sh $(LEG_PACKAGES)
	tests/scripts/debian-leg.sh bullseye build/debian11

# Each architecture's Debian JVM under qemu-user, side by side, the cores
# shared among them (each leg writes build/cross-ARCH.log; a failed leg's log
# is shown whole).
test-cross: package
	@scripts/install-deps.sh $(EMULATOR_PACKAGES)
	@legs=; jobs=$$(( ($$(nproc) + 4) / 5 )); for arch in $(CROSS_ARCHITECTURES); do \
	    XDG_LEG_JOBS=$$jobs tests/scripts/debian-leg.sh $$arch build/cross-$$arch >build/cross-$$arch.log 2>&1 & \
	    legs="$$legs $$arch:$$!"; \
	done; failed=; for leg in $$legs; do \
	    wait $${leg#*:} || failed="$$failed $${leg%%:*}"; tail -n 1 build/cross-$${leg%%:*}.log; \
	done; \
	for arch in $$failed; do cat build/cross-$$arch.log; done; \
	[ -z "$$failed" ] || { echo "make test-cross: failed on$$failed" >&2; exit 1; }

# Every leg's root, made side by side and kept (each leg makes its own where
# it is missing): most of the time goes to waiting on the mirror, so CI makes
# them while its first steps run.
LEG_ROOTS := bullseye:debian11 trixie:debian13 $(foreach arch,$(CROSS_ARCHITECTURES),$(arch):cross-$(arch))
roots:
	@scripts/install-deps.sh $(LEG_PACKAGES)
	@mkdir -p build; pids=; for leg in $(LEG_ROOTS); do \
	    tests/scripts/debian-leg.sh $${leg%%:*} build/$${leg#*:} --root-only >build/root-$${leg#*:}.log 2>&1 & \
	    pids="$$pids $${leg#*:}:$$!"; \
	done; failed=; for leg in $$pids; do \
	    wait $${leg#*:} || failed="$$failed $${leg%%:*}"; cat build/root-$${leg%%:*}.log; \
	done; [ -z "$$failed" ] || { echo "make roots: failed for$$failed" >&2; exit 1; }

test-debian13: package
	@scripts/install-deps.sh $(LEG_PACKAGES)
	tests/scripts/debian-leg.sh trixie build/debian13

bench: deps-i386
	@scripts/install-deps.sh $(BENCH_PACKAGES)
	cmake --preset bench
	cmake --build --preset bench
	cmake --preset bench-i386
	cmake --build --preset bench-i386
	bench/run-bench.sh build/bench build/bench-i386

# The suites on the coverage preset's build, each process's counts written
# under one folder of /tmp (which the tests' Flatpak sandbox shares; the
# build's own folders it sees through an overlay) and copied back beside
# the objects; then gcovr's tables, of lines and of branches, over src/.
COVERAGE_DATA := /tmp/xdgdirectory-coverage
coverage: deps
	@scripts/install-deps.sh $(COVERAGE_PACKAGES)
	cmake --preset coverage
	cmake --build --preset coverage
	find build/coverage -name '*.gcda' -delete
	rm -rf $(COVERAGE_DATA)
	@status=0; GCOV_PREFIX=$(COVERAGE_DATA) ctest --preset coverage || status=$$?; \
	cp -r $(COVERAGE_DATA)$(CURDIR)/build/coverage/. build/coverage/ && rm -rf $(COVERAGE_DATA) && \
	scripts/coverage-report.sh build/coverage && exit $$status

# Mutants of src/, drawn with a seed (printed), each built where its object
# code differs and run against the suites that run its line (each suite's
# lines read once on the coverage preset's build, and kept for the commit).
MUTANTS ?= 80
mutation: deps
	@scripts/install-deps.sh $(COVERAGE_PACKAGES)
	cmake --preset coverage
	cmake --build --preset coverage
	scripts/mutation.py --build build/coverage --mutants $(MUTANTS) $(if $(SEED),--seed $(SEED))

# markdownlint-cli2, from npm (Debian's, where the machine has no npm of its
# own), with the rules in .markdownlint-cli2.jsonc.
lint-docs:
	@command -v npm >/dev/null || scripts/install-deps.sh npm
	scripts/lint-docs.sh

fuzz: deps
	@scripts/install-deps.sh $(FUZZ_PACKAGES)
	cmake --preset fuzz
	cmake --build --preset fuzz
	mkdir -p build/fuzz/decoder-corpus build/fuzz/convert-corpus build/fuzz/xsettings-corpus
	@$(MAKE) --no-print-directory -j3 --output-sync=target fuzz-decoder fuzz-convert fuzz-xsettings

# Each fuzzer, with its corpus: run side by side by make fuzz.
FUZZER_decoder := utf16_decoder_fuzzer
FUZZER_convert := convert_syntax_fuzzer
FUZZER_xsettings := xsettings_format_fuzzer
fuzz-decoder fuzz-convert fuzz-xsettings:
	build/fuzz/fuzz/$(FUZZER_$(@:fuzz-%=%)) -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/ build/fuzz/$(@:fuzz-%=%)-corpus fuzz/$(@:fuzz-%=%)-corpus
