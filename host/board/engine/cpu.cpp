// The emulated CPU and its RAM (cpu.hpp).
#include "cpu.hpp"

#include <sys/mman.h>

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

HostRam::HostRam(std::size_t bytes) : size_(bytes)
{
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::runtime_error("board: cannot reserve " + std::to_string(bytes >> 20) +
                                 " MiB of host memory for the RAM");
    data_ = static_cast<std::uint8_t*>(p);
}

HostRam::~HostRam() { munmap(data_, size_); }

namespace {

unsigned checked_ram_mib(unsigned mib)
{
    if (mib == 0 || std::uint64_t(mib) << 20 > uart_physical)
        throw std::invalid_argument("board: RAM of " + std::to_string(mib) +
                                    " MiB: must be 1 to " + std::to_string(uart_physical >> 20) +
                                    " MiB (below the UART at physical " + hex(uart_physical) + ")");
    return mib;
}

}  // namespace

Cpu::Cpu(unsigned mib) : ram_mib_(checked_ram_mib(mib)), ram_(std::size_t(mib) << 20)
{
    uc_engine* uc = nullptr;
    check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc),
          "uc_open");
    uc_.reset(uc);
    check(uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_24KC), "CPU model 24Kc");
    check(uc_mem_map_ptr(uc, 0, ram_.size(), UC_PROT_ALL, ram_.data()), "mapping RAM");
}

Word Cpu::host_physical(Word address, std::size_t count) const
{
    if (address < 0x80000000u || address >= 0xC0000000u)
        throw std::out_of_range("board: " + hex(address) + " is not a kseg0/kseg1 address");
    const Word p = physical(address);
    const bool in_ram = p + std::uint64_t(count) <= ram_.size();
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
    check(uc_mem_read(uc(), host_physical(address, count), out, count), "reading memory");
}

void Cpu::write(Word address, const void* in, std::size_t count)
{
    if (count == 0)
        return;
    check(uc_mem_write(uc(), host_physical(address, count), in, count), "writing memory");
}

// RAM is read in place (the block hook asks for a word at every short block);
// the boot ROM and the device pages through Unicorn.
std::optional<Word> Cpu::guest_word(Word address) const
{
    if (address < 0x80000000u || address >= 0xC0000000u)
        return std::nullopt;
    const Word p = physical(address);
    std::uint8_t copy[4];
    const std::uint8_t* b = copy;
    if (std::uint64_t(p) + 4 <= ram_.size())
        b = ram_.data() + p;
    else if (uc_mem_read(uc(), p, copy, 4) != UC_ERR_OK)
        return std::nullopt;
    return big_endian_word(b);
}

Word Cpu::gpr(unsigned n) const
{
    Word value = 0;
    uc_reg_read(uc(), UC_MIPS_REG_0 + int(n), &value);
    return value;
}

void Cpu::set_gpr(unsigned n, Word value)
{
    check(uc_reg_write(uc(), UC_MIPS_REG_0 + int(n), &value), "writing a register");
}

Word Cpu::pc() const
{
    Word value = 0;
    uc_reg_read(uc(), UC_MIPS_REG_PC, &value);
    return value;
}

void Cpu::set_pc(Word value)
{
    check(uc_reg_write(uc(), UC_MIPS_REG_PC, &value), "writing pc");
}

void Cpu::drop(std::vector<uc_hook>& hooks)
{
    for (uc_hook h : hooks)
        uc_hook_del(uc(), h);
    hooks.clear();
}

}  // namespace board::engine
