// The boot ROM page: where every run returns to (rom_return), and the scratch
// code through which the board reads and writes the coprocessor 0 registers
// Unicorn gives no direct access to. Board::cp0, Board::set_cp0 and run
// control's fault report (BadVAddr) call it.
#pragma once

#include "run_state.hpp"

namespace board::engine {

class BootRom {
public:
    static constexpr unsigned badvaddr = 7;  // the slot after the Cp0 ones

    BootRom(Cpu& cpu, RunState& state);
    ~BootRom();
    BootRom(const BootRom&) = delete;
    BootRom& operator=(const BootRom&) = delete;

    // slot: a Cp0 value, or badvaddr for reading. Registers, pc and the
    // instruction count are as they were before.
    Word read_cp0(unsigned slot);
    void write_cp0(unsigned slot, Word value);

private:
    void run_scratch(Word begin, Word until);
    static void on_exception(uc_engine*, std::uint32_t intno, void* self);

    Cpu& cpu_;
    RunState& state_;
    uc_context* context_ = nullptr;
    bool failed_ = false;
};

}  // namespace board::engine
