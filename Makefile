# The two commands of the README: `make run` and `make test`. Both install
# what is missing first (scripts/install-deps.sh). `make install` (PREFIX,
# DESTDIR) and `make package` (a .deb in the build folder) make it a desktop
# program.
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?=
ARGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
# The sub-makes of the build say nothing about the folders they enter.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build run test bench soak fuzz clean install package

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# Quiet unless the build fails: what shows is the program's own output (its URL).
run: configure
	@cmake --build $(BUILD) -j$(JOBS) --target quillon >$(BUILD)/build.log 2>&1 || { cat $(BUILD)/build.log; exit 1; }
	@./$(BUILD)/quillon $(ARGS)

install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

package: build
	@cd $(BUILD) && cpack -G DEB

test: build
	@scripts/run-tests.sh $(BUILD)

bench: build
	@scripts/run-bench.sh $(BUILD)

# The sound under load through a private sound server (SOAK_SECONDS=600 for
# the full run; SOAK_FRAMES lists the buffer settings).
soak: build
	@bench/soak/soak.sh $(BUILD)

# Exploratory fuzzing with fresh random seeds (FUZZ_SECONDS per fuzzer, 60 by
# default); `make test` only replays the checked-in corpus from a fixed seed.
fuzz: deps
	@tests/fuzz/run.sh --explore

clean:
	rm -rf $(BUILD) build-asan build-fuzz
