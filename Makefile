# Lumora: make run | make test | make bench | make package
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup build run test bench package clean format

all: build

setup:
	@bash tools/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash tools/run.sh $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	@bash tools/bench.sh $(BUILD)

# The Debian packages lumora and lumora-relay, in $(BUILD)/packages.
package: build
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(BUILD) --target package -j $(JOBS)

format:
	find host relay -name '*.cpp' -o -name '*.hpp' | xargs -r clang-format -i

clean:
	rm -rf $(BUILD)
