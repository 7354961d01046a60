// Run control: starts a run, decides before each block whether it goes on
// (the instruction limit, the hand-off, a spin) and turns what stopped
// Unicorn into a result. It asks the parts (strict mode before each block,
// the trace and strict mode at the hand-off, the boot ROM for BadVAddr) and
// none of them asks it. The board's run, run_to, call and place use it.
#pragma once

#include <optional>

#include "boot_rom.hpp"
#include "strict.hpp"
#include "trace.hpp"

namespace board::engine {

class RunControl {
public:
    RunControl(Cpu& cpu, RunState& state, BootRom& rom, Trace& trace, Strict& strict);
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // The loader's extent tells a hand-off from its jumps within itself, and
    // halted from kernel-idle; its trace is armed here.
    void place(const Placed& placed);

    // Runs from begin until `until`, a stop or max_insns.
    RunResult go(Word begin, std::uint64_t max_insns, bool stop_at_handoff, Word until = rom_return);

private:
    static void on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
    static bool on_unmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                            void* self);
    static void on_exception(uc_engine*, std::uint32_t intno, void* self);

    bool follow_loader(Word pc);
    bool spins_at(Word pc);
    bool in_loader(Word address) const;
    void settle(uc_err err, Word until);
    void finish_fault(uc_err err);

    Cpu& cpu_;
    RunState& state_;
    BootRom& rom_;
    Trace& trace_;
    Strict& strict_;
    std::optional<Placed> placed_;

    // The current run.
    std::uint64_t run_start_ = 0, run_max_ = 0;
    bool ran_at_link_ = false, handed_off_ = false, stop_at_handoff_ = true;
    bool watch_handoff_ = false;  // a loader is placed and has not handed off yet
    Word loader_size_ = 0;
};

}  // namespace board::engine
