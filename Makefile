# The two commands of the README: `make run` and `make test`. Both install
# what is missing first (scripts/install-deps.sh).
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?=
ARGS ?=

.PHONY: all deps configure build run test bench soak clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/quillon $(ARGS)

test: build
	@scripts/run-tests.sh $(BUILD)

bench: build
	@scripts/run-bench.sh $(BUILD)

# The sound under load through a private sound server (SOAK_SECONDS=600 for
# the full run; SOAK_FRAMES lists the buffer settings).
soak: build
	@bench/soak/soak.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-asan build-fuzz
