// Where the current run stands: the block being run, the instructions counted,
// the stop once something asked for one, and whether the board's own scratch
// code is running. The parts whose hooks end a run record the stop here; run
// control resets it for each run and reads it when Unicorn returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cpu.hpp"

namespace board::engine {

struct Stop {
    Outcome outcome;
    Word pc = 0;
    std::optional<Word> fault_address;
    std::string reason;
    std::optional<std::uint32_t> exception;  // finished after the run stops
};

// The placed loader: where it lies and how much of it is code.
struct Placed {
    Word load = 0, size = 0;
    Word code_size = 0;
    bool code_known = false;
};

struct RunState {
    explicit RunState(Cpu& c) : cpu(c) {}

    Cpu& cpu;
    bool internal = false;  // the board's scratch code runs: every hook stands aside
    std::optional<Stop> stop;
    Word block_pc = 0, block_size = 0;
    std::uint64_t block_insns = 0;  // instructions before the current block
    std::uint64_t insns = 0;        // over all runs and calls

    // A hook on guest accesses has nothing to do: scratch code, or the run is ending.
    bool standing_by() const { return internal || stop.has_value(); }
    std::uint64_t insns_before(Word pc) const { return block_insns + (pc - block_pc) / 4; }
    void enter_block(Word pc, Word size)
    {
        block_pc = pc;
        block_size = size;
        block_insns = insns;
    }

    void halt_with(Stop s);  // the first stop asked for is the one kept
    // Ends the run at the instruction that made the access, counted up to it.
    void fault_at_access(Word address, unsigned size, std::string reason);
    Word locate_access(Word address, unsigned size) const;
};

}  // namespace board::engine
