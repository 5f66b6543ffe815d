# The front door: each target installs the Debian packages it needs when they
# are missing, then configures, builds and runs through the CMake presets.
#
#   make demo [ARGS="NAME... /gconf/key..."]   build, then read settings through a real JVM
#   make test                                 every suite: default and sanitize presets

PACKAGES := cmake make g++ pkgconf libgconf2-dev gconf2 gconf-service dbus-daemon dbus-bin \
            openjdk-17-jdk-headless junit5 googletest libgtest-dev

.PHONY: demo test deps

deps:
	@scripts/install-deps.sh $(PACKAGES)

demo: deps
	cmake --preset default
	cmake --build --preset default --target xdgdirectory demo_classes
	demo/run-demo.sh build/default $(ARGS)

test: deps
	cmake --workflow --preset default
	cmake --workflow --preset sanitize
