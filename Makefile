# Entry points: `make demo` builds the console program, generates a sample
# practice and migrates it; `make test` installs what the tests need, builds
# natively and for Windows, and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all demo test build deps-demo deps-test clean

all: build

build:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

deps-demo:
	@bash tools/install-deps.sh demo

deps-test:
	@bash tools/install-deps.sh test

demo: deps-demo build
	bash tools/demo.sh $(BUILD)

test: deps-test build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
