# Lumora: make run | make test | make bench | make package | make fuzz
BUILD ?= build
JOBS ?= $(shell nproc)
# The relay's fuzz targets build apart, with clang under ASan and UBSan; `make test` runs each for
# a few seconds, `make fuzz` for a minute.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all setup build run test bench package clean format fuzz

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
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=3

fuzz: setup
	cmake -S relay/fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DFUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS)

bench: build
	@bash tools/bench.sh $(BUILD)

# The Debian packages lumora and lumora-relay, in $(BUILD)/packages.
package: build
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(BUILD) --target package -j $(JOBS)

format:
	find host relay -name '*.cpp' -o -name '*.hpp' | xargs -r clang-format -i

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
