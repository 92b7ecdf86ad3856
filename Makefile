# Entry points: `make demo` builds the console program, generates a sample
# practice and migrates it; `make test` installs what the tests need, builds
# natively and for Windows, and runs every test; `make dist` packs the
# Windows programs with their instructions for a technician.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all demo test dist build deps-demo deps-test clean

all: build

# Options are given every time: a build folder configured otherwise before
# keeps its cached values.
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKX_TOOLS=ON -DTKX_WERROR=ON

build:
	$(CONFIGURE) -DTKX_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

deps-demo:
	@bash tools/install-deps.sh demo

deps-test:
	@bash tools/install-deps.sh test

# The demo needs neither the tests nor their packages.
demo: deps-demo
	$(CONFIGURE) -DTKX_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target tavrokx make_practice
	bash tools/demo.sh $(BUILD)

test: deps-test build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	bash tools/sanitize-test.sh $(BUILD)-asan $(JOBS)
	NATIVE_BUILD=$(BUILD) JOBS=$(JOBS) bash tools/wine-test.sh $(BUILD)-win

# The release package: dist/passerelle-tavro-kx-<version>.zip.
dist:
	JOBS=$(JOBS) bash tools/make-dist.sh

clean:
	rm -rf $(BUILD)
