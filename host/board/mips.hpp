// The few MIPS32 encodings the board recognises or writes itself.
#pragma once

#include <cstdint>
#include <optional>

namespace board::mips {

using Word = std::uint32_t;

constexpr Word opcode(Word w) { return w >> 26; }
constexpr unsigned rs(Word w) { return (w >> 21) & 31; }
constexpr unsigned rt(Word w) { return (w >> 16) & 31; }
constexpr unsigned rd(Word w) { return (w >> 11) & 31; }
constexpr Word simm16(Word w) { return static_cast<Word>(static_cast<std::int32_t>(static_cast<std::int16_t>(w & 0xFFFF))); }

constexpr Word self_branch = 0x1000FFFF;  // b .
constexpr Word ehb = 0x000000C0;          // sll $0, $0, 3

constexpr Word mfc0(unsigned gpr, unsigned reg, unsigned sel) { return 0x40000000 | gpr << 16 | reg << 11 | sel; }
constexpr Word mtc0(unsigned gpr, unsigned reg, unsigned sel) { return 0x40800000 | gpr << 16 | reg << 11 | sel; }

constexpr bool is_cache(Word w) { return opcode(w) == 0x2F; }
constexpr bool is_sync(Word w) { return (w & 0xFFFFF83F) == 0x0000000F; }  // any stype
constexpr bool is_mtc0(Word w) { return (w & 0xFFE007F8) == 0x40800000; }
constexpr unsigned cp0_select(Word w) { return w & 7; }

// beq rX, rX, . (b . among them) and j . : a loop of one branch and its delay slot.
constexpr bool branches_to_itself(Word w, Word pc)
{
    if (opcode(w) == 0x04 && rs(w) == rt(w) && (w & 0xFFFF) == 0xFFFF)
        return true;
    if (opcode(w) == 0x01 && rt(w) == 0x01 && rs(w) == 0 && (w & 0xFFFF) == 0xFFFF)  // bgez $0, .
        return true;
    if (opcode(w) == 0x02)
        return (((pc + 4) & 0xF0000000u) | (w & 0x03FFFFFFu) << 2) == pc;
    return false;
}

struct Access {
    unsigned base;
    Word offset;
    unsigned width;
    bool word_aligned;  // lwl/lwr/swl/swr touch the aligned word around the address
};

constexpr std::optional<Access> decode_access(Word w)
{
    const Word op = opcode(w);
    unsigned width = 0;
    bool aligned = false;
    switch (op) {
    case 0x20: case 0x24: case 0x28: width = 1; break;                     // lb lbu sb
    case 0x21: case 0x25: case 0x29: width = 2; break;                     // lh lhu sh
    case 0x23: case 0x2B: case 0x30: case 0x38:                            // lw sw ll sc
    case 0x31: case 0x32: case 0x39: case 0x3A: width = 4; break;          // lwc1/2 swc1/2
    case 0x22: case 0x26: case 0x2A: case 0x2E: width = 4; aligned = true; break;
    case 0x35: case 0x36: case 0x3D: case 0x3E: width = 8; break;          // ldc1/2 sdc1/2
    default: return std::nullopt;
    }
    return Access{rs(w), simm16(w), width, aligned};
}

}  // namespace board::mips
