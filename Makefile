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
	$(CONFIGURE) -DTKX_TESTS=ON || { echo "make: FAILED: configuring the native build in $(BUILD)" >&2; exit 1; }
	cmake --build $(BUILD) -j $(JOBS) || { echo "make: FAILED: the native build in $(BUILD)" >&2; exit 1; }

deps-demo:
	@bash tools/install-deps.sh demo || { echo "make: FAILED: installing the packages the demo needs" >&2; exit 1; }

deps-test:
	@bash tools/install-deps.sh test || { echo "make: FAILED: installing the packages the tests need" >&2; exit 1; }

# The demo needs neither the tests nor their packages.
demo: deps-demo
	$(CONFIGURE) -DTKX_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target tavrokx make_practice
	bash tools/demo.sh $(BUILD)

# Each step says what failed, not only its exit status.
test: deps-test build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) || { echo "make test: FAILED: the native tests in $(BUILD)" >&2; exit 1; }
	bash tools/sanitize-test.sh $(BUILD)-asan $(JOBS) || { echo "make test: FAILED: the sanitizer build and fuzz runs in $(BUILD)-asan" >&2; exit 1; }
	NATIVE_BUILD=$(BUILD) JOBS=$(JOBS) bash tools/wine-test.sh $(BUILD)-win || { echo "make test: FAILED: the Windows build and its tests under Wine (see above)" >&2; exit 1; }

# The release package: dist/passerelle-tavro-kx-<version>.zip.
dist:
	JOBS=$(JOBS) bash tools/make-dist.sh

clean:
	rm -rf $(BUILD)
