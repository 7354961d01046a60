# The user's entry: sets the machine up, then drives CMake in build/.
#   make                      build everything (demo kernel embedded)
#   make KERNEL=kernel.bin    embed that raw kernel instead
#   make RAM_MIB=64           build for (and run on) a board with that much RAM
#   make run                  boot build/loader.elf in the emulated board
#   make test                 run every test
BUILD := build
KERNEL ?=
RAM_MIB ?= 32
JOBS ?= $(shell nproc)
RUN_ARGS ?=

.PHONY: all setup configure run test clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

setup:
	@bash tools/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DKERNEL="$(if $(KERNEL),$(abspath $(KERNEL)))" -DKELVANE_RAM_MIB=$(RAM_MIB) >/dev/null

run: all
	$(BUILD)/host/board/bootsim --ram $(RAM_MIB) $(RUN_ARGS) $(BUILD)/loader.elf

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

# The decoder's long fuzz campaign and its benchmark figures.
.PHONY: fuzz bench
fuzz: all
	cmake --build $(BUILD) --target fuzz

bench: all
	cmake --build $(BUILD) --target bench
