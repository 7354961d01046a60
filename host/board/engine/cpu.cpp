// The emulated CPU and its RAM (cpu.hpp).
#include "cpu.hpp"

#include <cstdio>
#include <stdexcept>

namespace board::engine {

std::string hex(Word value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("board: ") + what + ": " + uc_strerror(err));
}

Cpu::Cpu(unsigned mib) : ram_mib_(mib)
{
    if (mib == 0 || std::uint64_t(mib) << 20 > uart_physical)
        throw std::invalid_argument("board: RAM of " + std::to_string(mib) +
                                    " MiB: must be 1 to " + std::to_string(uart_physical >> 20) +
                                    " MiB (below the UART at physical " + hex(uart_physical) + ")");
    check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc_),
          "uc_open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_MIPS32_24KC), "CPU model 24Kc");
    check(uc_mem_map(uc_, 0, std::size_t(mib) << 20, UC_PROT_ALL), "mapping RAM");
}

Cpu::~Cpu()
{
    if (uc_)
        uc_close(uc_);
}

Word Cpu::host_physical(Word address, std::size_t count) const
{
    if (address < 0x80000000u || address >= 0xC0000000u)
        throw std::out_of_range("board: " + hex(address) + " is not a kseg0/kseg1 address");
    const Word p = physical(address);
    const std::uint64_t ram = std::uint64_t(ram_mib_) << 20;
    const bool in_ram = p + std::uint64_t(count) <= ram;
    const bool rom = p >= rom_physical && p + std::uint64_t(count) <= rom_physical + rom_size;
    if (!in_ram && !rom)
        throw std::out_of_range("board: " + std::to_string(count) + " bytes at " + hex(address) +
                                " lie outside the " + std::to_string(ram_mib_) + " MiB of RAM");
    return p;
}

void Cpu::read(Word address, void* out, std::size_t count) const
{
    if (count == 0)
        return;
    check(uc_mem_read(uc_, host_physical(address, count), out, count), "reading memory");
}

void Cpu::write(Word address, const void* in, std::size_t count)
{
    if (count == 0)
        return;
    check(uc_mem_write(uc_, host_physical(address, count), in, count), "writing memory");
}

std::optional<Word> Cpu::guest_word(Word address) const
{
    if (address < 0x80000000u || address >= 0xC0000000u)
        return std::nullopt;
    std::uint8_t b[4];
    if (uc_mem_read(uc_, physical(address), b, 4) != UC_ERR_OK)
        return std::nullopt;
    return Word(b[0]) << 24 | Word(b[1]) << 16 | Word(b[2]) << 8 | b[3];
}

Word Cpu::gpr(unsigned n) const
{
    Word value = 0;
    uc_reg_read(uc_, UC_MIPS_REG_0 + int(n), &value);
    return value;
}

void Cpu::set_gpr(unsigned n, Word value)
{
    check(uc_reg_write(uc_, UC_MIPS_REG_0 + int(n), &value), "writing a register");
}

Word Cpu::pc() const
{
    Word value = 0;
    uc_reg_read(uc_, UC_MIPS_REG_PC, &value);
    return value;
}

void Cpu::set_pc(Word value)
{
    check(uc_reg_write(uc_, UC_MIPS_REG_PC, &value), "writing pc");
}

void Cpu::drop(std::vector<uc_hook>& hooks)
{
    for (uc_hook h : hooks)
        uc_hook_del(uc_, h);
    hooks.clear();
}

}  // namespace board::engine
