// The decoder's probability cells: where each model's cells begin in the
// work_area, which sits at stack_top, and what a cell holds.
#pragma once

#include <stdint.h>

namespace lzma {

using Cell = uint32_t;  // chance of a 0 bit, in 1/2048

constexpr unsigned probability_bits = 11;
constexpr Cell probability_one = 1u << probability_bits;
constexpr Cell probability_half = probability_one / 2;
constexpr unsigned adapt_shift = 5;

constexpr unsigned states = 12;
constexpr unsigned literal_states = 7;  // below this a literal is decoded plainly
constexpr unsigned position_states = 16;
constexpr unsigned length_states = 4;
constexpr unsigned literal_coder_cells = 0x300;

// First cell of each model, by index into the work_area.
constexpr uint32_t is_match = 0;
constexpr uint32_t is_rep = is_match + states * position_states;
constexpr uint32_t is_rep_g0 = is_rep + states;
constexpr uint32_t is_rep_g1 = is_rep_g0 + states;
constexpr uint32_t is_rep_g2 = is_rep_g1 + states;
constexpr uint32_t is_rep0_long = is_rep_g2 + states;
constexpr uint32_t pos_slot = is_rep0_long + states * position_states;
constexpr uint32_t spec_pos = pos_slot + length_states * 64;
constexpr uint32_t align = spec_pos + 114;
constexpr uint32_t len_coder = align + 16;
constexpr uint32_t rep_len_coder = len_coder + 514;
constexpr uint32_t literal = rep_len_coder + 514;

// Inside a length coder.
constexpr uint32_t len_choice = 0;
constexpr uint32_t len_choice2 = 1;
constexpr uint32_t len_low = 2;
constexpr uint32_t len_mid = len_low + position_states * 8;
constexpr uint32_t len_high = len_mid + position_states * 8;

static_assert(is_rep == 192 && is_rep0_long == 240 && pos_slot == 432 && spec_pos == 688);
static_assert(align == 802 && len_coder == 818 && rep_len_coder == 1332 && literal == 1846);
static_assert(len_high + 256 == 514);

constexpr uint32_t work_area_cells(uint32_t lc_plus_lp)
{
    return literal + (literal_coder_cells << lc_plus_lp);
}

}  // namespace lzma
