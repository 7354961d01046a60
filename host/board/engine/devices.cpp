// Read-only device words and the refusal of a device page through cached
// kseg0 (devices.hpp), which the UART's page gets too.
#include "devices.hpp"

#include <stdexcept>

namespace board::engine {

namespace {

void on_cached_device(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                      void* state)
{
    auto& s = *static_cast<RunState*>(state);
    if (s.standing_by())
        return;
    const Word a = static_cast<Word>(address);
    const bool uart = physical(a) - uart_physical < page_size;
    s.fault_at_access(a, static_cast<unsigned>(size),
                      std::to_string(size) + "-byte " + (type == UC_MEM_WRITE ? "write" : "read") + " at " +
                          hex(a) + (uart ? " reaches the UART" : " reaches a device page") +
                          " through cached kseg0 (devices are reached uncached, through kseg1)");
}

}  // namespace

// A device seen through kseg0 would sit behind the data cache: reads could be
// stale and stores never reach it. Only kseg1 reaches the board's devices.
void refuse_cached(Cpu& cpu, RunState& state, Word page)
{
    const std::uint64_t cached = 0x80000000u + page;
    cpu.add_hook(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, on_cached_device, &state, cached,
                 cached + page_size - 1, "cached device hook");
}

void DeviceWords::map(Word physical_address, Word value)
{
    if (physical_address % 4 != 0 || physical_address >= 0x20000000u)
        throw std::invalid_argument("board: device word at " + hex(physical_address) +
                                    ": needs a word-aligned physical address below 0x20000000");
    const Word page = physical_address & ~(page_size - 1);
    const std::uint64_t ram = std::uint64_t(cpu_.ram_mib()) << 20;
    if (page < ram || page == uart_physical || page == rom_physical)
        throw std::invalid_argument("board: device word at " + hex(physical_address) +
                                    " would cover RAM, the UART or the boot ROM");
    auto [it, fresh] = pages_.try_emplace(page, Page{&state_, page, {}});
    it->second.words[physical_address - page] = value;
    if (fresh) {
        check(uc_mmio_map(cpu_.uc(), page, page_size, on_read, &it->second, on_write, &it->second),
              "mapping a device page");
        refuse_cached(cpu_, state_, page);
    }
}

std::uint64_t DeviceWords::on_read(uc_engine*, std::uint64_t offset, unsigned size, void* page)
{
    auto& d = *static_cast<Page*>(page);
    const Word address = d.page + static_cast<Word>(offset);
    const auto it = d.words.find(static_cast<Word>(offset));
    if (size != 4 || it == d.words.end()) {
        d.state->fault_at_access(0xA0000000u + address, size,
                                 std::to_string(size) + "-byte read at physical " + hex(address) +
                                     ", where no device word is mapped");
        return 0;
    }
    return it->second;
}

void DeviceWords::on_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t, void* page)
{
    auto& d = *static_cast<Page*>(page);
    const Word address = d.page + static_cast<Word>(offset);
    d.state->fault_at_access(0xA0000000u + address, size,
                             std::to_string(size) + "-byte write at physical " + hex(address) +
                                 " on a read-only device page");
}

}  // namespace board::engine
