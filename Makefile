# Two commands set everything up: `make run` builds and starts the engine, `make test` builds and runs
# every test. ARGS is passed to the engine: make run ARGS="bench".
#
#   make                          the engine, Release, tuned for this machine, in build/vexmir
#   make EXE=dir/name [CXX=...]   the same, copied to dir/name (as distributed testers build engines)
#   make ARCH=x86-64-avx2         for a named instruction set, to run on other machines: x86-64-avx2,
#                                 x86-64-sse41, x86-64, armv8 (cross-built unless on ARM), native
#   make install [PREFIX=/usr/local] [DESTDIR=]   installs the one binary as $(DESTDIR)$(PREFIX)/bin/vexmir
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
ARCH ?= native
PREFIX ?= /usr/local
DESTDIR ?=

# A compiler or target other than the default gets a build directory of its own, so that a cached
# configuration is never asked to change its compiler.
ifeq ($(origin CXX),command line)
BUILD_CONFIG += -DCMAKE_CXX_COMPILER=$(CXX)
BUILD_SUFFIX := -$(notdir $(CXX))
endif
ifneq ($(ARCH),native)
BUILD_SUFFIX := -$(ARCH)$(BUILD_SUFFIX)
BUILD_CONFIG += -DVEXMIR_ARCH=$(ARCH)
ifeq ($(ARCH),armv8)
ifneq ($(shell uname -m),aarch64)
BUILD_CONFIG += -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-toolchain.cmake
endif
endif
endif
BUILD ?= build$(BUILD_SUFFIX)

.PHONY: all build run test install clean

all: build
ifdef EXE
	@mkdir -p "$(dir $(EXE))"
	cp "$(BUILD)/vexmir" "$(EXE)"
endif

# The engine build needs no GoogleTest. It is configured again when its flags change (the last ones
# are kept beside the cache), so that ARCH, CXX or CMAKE_FLAGS given later take effect.
ENGINE_CONFIG = -DCMAKE_BUILD_TYPE=Release -DVEXMIR_TESTS=OFF $(BUILD_CONFIG) $(CMAKE_FLAGS)
build:
	@if [ ! -f "$(BUILD)/CMakeCache.txt" ] || [ "$$(cat "$(BUILD)/make-config" 2>/dev/null)" != '$(ENGINE_CONFIG)' ]; then \
	    cmake -S . -B "$(BUILD)" $(ENGINE_CONFIG) && echo '$(ENGINE_CONFIG)' > "$(BUILD)/make-config"; \
	fi
	cmake --build "$(BUILD)" -j $(JOBS) --target vexmir

run: build
	@$(BUILD)/vexmir $(ARGS)

# The tests build in their own directory with assertions kept. The runner adds, after ctest's own
# summary, the tests that were skipped because a third-party file was missing.
test:
	cmake -S . -B $(BUILD)-test -DCMAKE_BUILD_TYPE=RelWithDebInfo $(BUILD_CONFIG) $(CMAKE_FLAGS)
	cmake --build $(BUILD)-test -j $(JOBS)
	bash scripts/run_tests.sh $(BUILD)-test $(JOBS)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD) $(BUILD)-test
