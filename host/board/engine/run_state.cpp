// Where the current run stands (run_state.hpp): stopping a run, and finding
// the instruction of the current block that made an access.
#include "run_state.hpp"

#include "mips.hpp"

namespace board::engine {

void RunState::halt_with(Stop s)
{
    if (!stop)
        stop = std::move(s);
    uc_emu_stop(cpu.uc());
}

// The first load or store of the current block whose effective address, from
// the registers as they stand (the access is still in progress), covers the
// access. The block's start when none does.
Word RunState::locate_access(Word address, unsigned size) const
{
    for (Word pc = block_pc; pc - block_pc < block_size; pc += 4) {
        const auto word = cpu.guest_word(pc);
        if (!word)
            break;
        const auto access = mips::decode_access(*word);
        if (!access)
            continue;
        const Word ea = cpu.gpr(access->base) + access->offset;
        const Word first = access->word_aligned ? (ea & ~3u) : ea;
        if (address - first < access->width && size <= access->width)
            return pc;
    }
    return block_pc;
}

void RunState::fault_at_access(Word address, unsigned size, std::string reason)
{
    const Word pc = locate_access(address, size);
    insns = insns_before(pc);
    halt_with({Outcome::fault, pc, address, std::move(reason), std::nullopt});
}

}  // namespace board::engine
