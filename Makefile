# Two commands set everything up: `make run` builds and starts the engine, `make test` builds and runs
# every test. ARGS is passed to the engine: make run ARGS="bench".
#
#   make                          the engine, Release, tuned for this machine, in build/vexmir
#   make EXE=dir/name [CXX=...]   the same, copied to dir/name (as distributed testers build engines)
#   make ARCH=x86-64-avx2         for a named instruction set, to run on other machines: x86-64-avx512,
#                                 x86-64-avx2, x86-64-sse41, x86-64, armv8 (cross-built unless on ARM),
#                                 native
#   make install [PREFIX=/usr/local] [DESTDIR=]   installs the one binary as $(DESTDIR)$(PREFIX)/bin/vexmir
#   make bench                    the bench line a commit message ends with ("Bench: <nodes>")
#
# A job count given to make (make -j3, or -j3 in MAKEFLAGS) is handed on to CMake, and JOBS=4 wins
# over it; without either, and with a bare -j (no limit), every core is used.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Read when a recipe runs: only then does MAKEFLAGS hold the -j option.
MAKE_JOBS = $(patsubst -j%,%,$(firstword $(filter -j%,$(MAKEFLAGS))))
BUILD_JOBS = $(if $(filter file,$(origin JOBS)),$(or $(MAKE_JOBS),$(JOBS)),$(JOBS))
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

.PHONY: all build run bench test install clean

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
	cmake --build "$(BUILD)" -j $(BUILD_JOBS) --target vexmir

run: build
	@$(BUILD)/vexmir $(ARGS)

bench: build
	@echo "Bench: $$("$(BUILD)/vexmir" bench 2>/dev/null | tail -1 | cut -d' ' -f1)"

# The tests build in their own directory with assertions kept. The runner adds, after ctest's own
# summary, the tests that were skipped because a third-party file was missing.
test:
	cmake -S . -B $(BUILD)-test -DCMAKE_BUILD_TYPE=RelWithDebInfo $(BUILD_CONFIG) $(CMAKE_FLAGS)
	cmake --build $(BUILD)-test -j $(BUILD_JOBS)
	bash scripts/run_tests.sh $(BUILD)-test $(BUILD_JOBS)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD) $(BUILD)-test
