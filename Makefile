# The user's entry: sets the machine up, then drives CMake in build/.
#   make                      build the product: the image (demo kernel embedded) and bootsim
#   make KERNEL=kernel.bin    embed that raw kernel instead
#   make RAM_MIB=64           build for (and run on) a board with that much RAM
#   make run                  build the product and boot build/loader.elf in the emulated board
#   make test                 build everything, the tests among it, and run every test
#   make fuzz, make bench     build what each needs and run the decoder's fuzz campaign or the benchmarks
BUILD := build
KERNEL ?=
RAM_MIB ?= 32
JOBS ?= $(shell nproc)
RUN_ARGS ?=

.PHONY: all setup configure run test clean fuzz bench

all: configure
	cmake --build $(BUILD) -j $(JOBS) --target product

setup:
	@bash tools/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DKERNEL="$(if $(KERNEL),$(abspath $(KERNEL)))" -DKELVANE_RAM_MIB=$(RAM_MIB) >/dev/null

run: all
	$(BUILD)/host/board/bootsim --ram $(RAM_MIB) $(RUN_ARGS) $(BUILD)/loader.elf

test: configure
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

fuzz: configure
	cmake --build $(BUILD) -j $(JOBS) --target fuzz

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target bench
