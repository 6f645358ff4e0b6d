# Two commands set everything up: `make run` builds and starts the engine, `make test` builds and runs
# every test. ARGS is passed to the engine: make run ARGS="bench".
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build run test clean

all: build

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: | $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target vexmir

run: build
	@$(BUILD)/vexmir $(ARGS)

# The tests build in their own directory with assertions kept. The runner adds, after ctest's own
# summary, the tests that were skipped because a third-party file was missing.
test:
	cmake -S . -B $(BUILD)-test -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD)-test -j $(JOBS)
	bash scripts/run_tests.sh $(BUILD)-test $(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD)-test
