// The board's values, shared by its public interface (board.hpp) and the
// parts of its engine (engine/): addresses and the physical map's constants,
// regions, outcomes, registers, and the records of a run.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout.h"

namespace board {

using Word = std::uint32_t;
using Bytes = std::vector<std::uint8_t>;

constexpr Word link_base = LINK_BASE;
constexpr Word kernel_load_address = KERNEL_LOAD_ADDRESS;
constexpr Word uart_base = UART_BASE;
constexpr Word uart_transmit = uart_base + 0x00;
constexpr Word uart_line_status = uart_base + 0x14;
constexpr Word uart_idle_status = 0x60;  // holding register and transmitter empty

// The boot ROM, seen through kseg1. Runs and calls come back to rom_return
// (the boot monitor's return address), which ends them with Outcome::returned.
constexpr Word rom_base = 0xBFC00000;
constexpr Word rom_return = rom_base;

// What a boot monitor passes when nothing else is asked for: distinct,
// non-zero and easy to spot in a register dump.
constexpr std::array<Word, 4> default_boot_args{0x11111111, 0x22222222, 0x33333333, 0x44444444};

constexpr std::uint64_t no_limit = std::numeric_limits<std::uint64_t>::max();

// The guest's byte order: the word whose first byte is at b.
constexpr Word big_endian_word(const std::uint8_t* b)
{
    return Word(b[0]) << 24 | Word(b[1]) << 16 | Word(b[2]) << 8 | b[3];
}

// kseg0/kseg1 address to physical; other addresses are returned unchanged.
constexpr Word physical(Word address)
{
    return (address >= 0x80000000u && address < 0xC0000000u) ? (address & 0x1FFFFFFFu) : address;
}

// Half-open range of kseg0/kseg1 addresses; compared by physical address.
struct Region {
    Word begin = 0;
    Word end = 0;
    constexpr bool contains(Word address) const { return physical(address) - physical(begin) < end - begin; }
    // Every byte of [address, address + size).
    constexpr bool contains(Word address, unsigned size) const
    {
        const Word offset = physical(address) - physical(begin);
        return offset < end - begin && size <= (end - begin) - offset;
    }
};

enum class Outcome { handoff, halted, kernel_idle, fault, limit, returned };
std::string_view outcome_name(Outcome outcome);  // "handoff", "halted", "kernel-idle", ...

enum class Reg { zero, at, v0, v1, a0, a1, a2, a3, t0, t1, t2, t3, t4, t5, t6, t7,
                 s0, s1, s2, s3, s4, s5, s6, s7, t8, t9, k0, k1, gp, sp, fp, ra, pc };

enum class Cp0 { status, config, cause, count, compare, watchlo, watchhi };

// One cache, sync, ehb or mtc0 instruction executed, in execution order.
struct TraceEntry {
    enum class Kind { cache, sync, ehb, cp0_write } kind;
    unsigned op = 0;      // cache operation (0x15 data writeback-invalidate, 0x10 instruction invalidate)
    Word address = 0;     // effective address of a cache operation
    Word pc = 0;
    std::uint64_t insn = 0;  // instructions executed before this one
    unsigned reg = 0;     // cp0_write: register number (12 Status, 16 Config, 13 Cause, 9 Count, 11 Compare, 18 WatchLo, 19 WatchHi)
    unsigned sel = 0;     // cp0_write: select
    Word value = 0;       // cp0_write: the word written
};

constexpr unsigned cache_op_dcache_wb_inv = 0x15;
constexpr unsigned cache_op_icache_inv = 0x10;

// One access to the UART, in order: a read of the line status register or a
// store to the transmit holding register.
struct UartAccess {
    enum class Kind { status_read, transmit } kind;
    Word value = 0;  // the word read or stored
};

struct MemAccess {
    Word address = 0;
    unsigned size = 0;
    bool write = false;
    Word pc = 0;
    Word value = 0;  // the value stored (writes only)
};

struct RunResult {
    Outcome outcome = Outcome::limit;
    Word pc = 0;            // hand-off target, spinning branch, faulting instruction, or next instruction
    std::optional<Word> fault_address;
    std::string fault;      // one-line reason when outcome is fault
    std::uint64_t insns = 0;  // executed in this run
};

struct CallResult {
    Outcome outcome = Outcome::limit;  // returned when the routine came back
    Word v0 = 0;
    std::uint64_t insns = 0;
    std::optional<Word> fault_address;
    std::string fault;
    Word pc = 0;
};

// Output written upward from region.begin: from the first block at
// decoder_entry until the run ends, a read in region at or past the end of
// what has been written since is a fault, whatever else the map allows.
struct SequentialOutput {
    Region region;
    Word decoder_entry = 0;
};

// What the loader may touch: kept by strict mode, every other access a fault.
struct AccessMap {
    std::vector<Region> fetch;
    std::vector<Region> read;
    std::vector<Region> write;
    std::optional<SequentialOutput> output = std::nullopt;
};

class Board;  // handed to the test API's pc callbacks (board.hpp)

}  // namespace board
