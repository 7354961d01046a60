// The boot ROM page and the coprocessor 0 access code in it (boot_rom.hpp).
#include "boot_rom.hpp"

#include <array>
#include <stdexcept>

#include "mips.hpp"

namespace board::engine {

namespace {

// One slot per coprocessor 0 register and direction, each run on its own
// with `until` right after it.
constexpr Word rom_cp0_read = rom_base + 0x100;
constexpr Word rom_cp0_write = rom_base + 0x200;
constexpr Word rom_slot = 0x10;
constexpr unsigned scratch_gpr = 8;  // t0

struct Cp0Number {
    unsigned reg, sel;
};
// Indexed by Cp0, then BadVAddr.
constexpr std::array<Cp0Number, 8> cp0_numbers{{
    {12, 0}, {16, 0}, {13, 0}, {9, 0}, {11, 0}, {18, 0}, {19, 0}, {8, 0}}};
static_assert(cp0_numbers[BootRom::badvaddr].reg == 8);

}  // namespace

BootRom::BootRom(Cpu& cpu, RunState& state) : cpu_(cpu), state_(state)
{
    check(uc_mem_map(cpu_.uc(), rom_physical, rom_size, UC_PROT_READ | UC_PROT_EXEC), "mapping the boot ROM");
    check(uc_context_alloc(cpu_.uc(), &context_), "context");
    std::vector<Word> rom(rom_size / 4, 0);
    rom[0] = mips::self_branch;  // never run: runs stop on arriving here
    for (unsigned i = 0; i < cp0_numbers.size(); ++i) {
        const auto [reg, sel] = cp0_numbers[i];
        rom[(rom_cp0_read - rom_base) / 4 + i * rom_slot / 4] = mips::mfc0(scratch_gpr, reg, sel);
        const Word w = (rom_cp0_write - rom_base) / 4 + i * rom_slot / 4;
        rom[w] = mips::mtc0(scratch_gpr, reg, sel);
        rom[w + 1] = mips::ehb;
    }
    Bytes bytes;
    for (Word word : rom)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(word >> shift));
    cpu_.write(rom_base, bytes.data(), bytes.size());
    cpu_.add_hook(UC_HOOK_INTR, on_exception, this, 1, 0, "scratch exception hook");
}

BootRom::~BootRom()
{
    if (context_)
        uc_context_free(context_);
}

void BootRom::run_scratch(Word begin, Word until)
{
    state_.internal = true;
    failed_ = false;
    const uc_err err = uc_emu_start(cpu_.uc(), begin, until, 0, 0);
    state_.internal = false;
    check(err, "running coprocessor 0 access code");
    if (failed_)
        throw std::runtime_error("board: coprocessor 0 access raised an exception "
                                 "(coprocessor 0 unusable in the present Status?)");
}

void BootRom::on_exception(uc_engine* uc, std::uint32_t, void* self)
{
    auto& rom = *static_cast<BootRom*>(self);
    if (!rom.state_.internal)
        return;
    rom.failed_ = true;
    uc_emu_stop(uc);
}

Word BootRom::read_cp0(unsigned slot)
{
    check(uc_context_save(cpu_.uc(), context_), "saving the CPU context");
    const Word begin = rom_cp0_read + slot * rom_slot;
    run_scratch(begin, begin + 4);
    const Word value = cpu_.gpr(scratch_gpr);
    check(uc_context_restore(cpu_.uc(), context_), "restoring the CPU context");
    return value;
}

// The context is not restored here: it would take the new register value back.
void BootRom::write_cp0(unsigned slot, Word value)
{
    const Word saved_gpr = cpu_.gpr(scratch_gpr);
    const Word saved_pc = cpu_.pc();
    cpu_.set_gpr(scratch_gpr, value);
    const Word begin = rom_cp0_write + slot * rom_slot;
    run_scratch(begin, begin + 8);
    cpu_.set_gpr(scratch_gpr, saved_gpr);
    cpu_.set_pc(saved_pc);
}

}  // namespace board::engine
