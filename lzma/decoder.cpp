#include "console.hpp"
#include "halt.hpp"
#include "layout.h"
#include "link_layout.hpp"
#include "loader_globals.hpp"
#include "lzma.hpp"
#include "message.hpp"
#include "range_decoder.hpp"

using namespace lzma;

extern "C" LOADER_MESSAGE const char decode_failed_message[] = "failed, ";
extern "C" LOADER_MESSAGE const char data_error_message[] = "data error!\n";

extern "C" [[gnu::noinline]] void data_error()
{
    console_print(decode_failed_message);
    console_print(data_error_message);
    halt();
}

extern "C" [[gnu::noinline]] void work_area_init()
{
    lzma_properties.work_area_address = stack_top;
    const uint32_t cells = work_area_cells(lzma_properties.lc + lzma_properties.lp);
    for (uint32_t i = 0; i < cells; ++i)
        stack_top[i] = probability_half;
}

namespace {

constexpr uint32_t min_match_length = 2;
constexpr uint32_t low_symbols = 8;
constexpr uint32_t mid_symbols = 8;
constexpr uint32_t end_of_direct_slots = 4;
constexpr uint32_t end_of_tree_slots = 14;
constexpr unsigned align_bits = 4;

// Everything the loop carries from symbol to symbol.
struct DecoderState {
    uint32_t state;
    uint32_t rep0, rep1, rep2, rep3;
    uint32_t prev_byte;
    uint8_t* out;  // KERNEL_LOAD_ADDRESS + out_pos
};

uint8_t* const output = reinterpret_cast<uint8_t*>(KERNEL_LOAD_ADDRESS);

// One tree walk serves all three length ranges.
LZMA_INLINE uint32_t decode_length(RangeDecoder& rc, Cell* coder, uint32_t pos_state)
{
    Cell* tree = coder + len_low + 8 * pos_state;
    uint32_t symbols = low_symbols;
    uint32_t first = 0;
    if (decode_bit(rc, coder + len_choice)) {
        tree += len_mid - len_low;
        first = low_symbols;
        if (decode_bit(rc, coder + len_choice2)) {
            tree = coder + len_high;
            symbols = 256;
            first = low_symbols + mid_symbols;
        }
    }
    return first + decode_bit_tree(rc, tree, symbols);
}

// The match's length selects the slot tree; one reverse walk serves the
// slots with their own trees and the Align bits of the far ones.
LZMA_INLINE uint32_t decode_distance(RangeDecoder& rc, Cell* cells, uint32_t len_code)
{
    const uint32_t len_state = len_code < length_states ? len_code : length_states - 1;
    const uint32_t slot = decode_bit_tree(rc, cells + pos_slot + 64 * len_state, 64);
    if (slot < end_of_direct_slots)
        return slot;
    const uint32_t n = (slot >> 1) - 1;
    const uint32_t top = 2 | (slot & 1);
    uint32_t distance;
    Cell* tree;
    unsigned bits;
    if (slot < end_of_tree_slots) {
        distance = top << n;
        tree = cells + spec_pos + distance - slot - 1;
        bits = n;
    } else {
        distance = decode_direct_bits(rc, top, n - align_bits) << align_bits;
        tree = cells + align;
        bits = align_bits;
    }
    return decode_reverse_bit_tree(rc, tree, bits, distance);
}

// Byte by byte upward, so an overlapping copy repeats what it has just
// written; four bytes a turn once the count is a multiple of four.
LZMA_INLINE void copy_match(DecoderState& s, uint32_t len_code, uint32_t out_limit)
{
    const uint32_t out_pos = s.out - output;
    if (out_pos < s.rep0)
        data_error();
    uint32_t count = len_code + min_match_length;
    if (count > out_limit - out_pos)
        count = out_limit - out_pos;
    const uint8_t* from = s.out - s.rep0;
    uint8_t* const end = s.out + count;
    uint32_t b = 0;
    if (count & 1)
        *s.out++ = b = *from++;
    if (count & 2) {
        s.out[0] = from[0];
        s.out[1] = b = from[1];
        s.out += 2;
        from += 2;
    }
    while (s.out != end) {
        s.out[0] = from[0];
        s.out[1] = from[1];
        s.out[2] = from[2];
        s.out[3] = b = from[3];
        s.out += 4;
        from += 4;
    }
    s.prev_byte = b;
}

// A literal after a match is first compared bit by bit with the byte rep0
// back, in cells of its own, until the first bit that differs; the rest of
// it, and a literal after a literal, walks the plain tree.
LZMA_INLINE uint32_t decode_literal(RangeDecoder& rc, Cell* coder, const DecoderState& s)
{
    constexpr uint32_t byte_nodes = 0x100 * node_one;
    uint32_t node = node_one;
    if (s.state >= literal_states) {
        uint32_t match_byte = *(s.out - s.rep0);
        do {
            match_byte <<= 1;
            const uint32_t match_bit = match_byte & 0x100;
            Cell* const cell = tree_node(coder + 0x100 + match_bit, node);
            node += node;
            if (decode_bit(rc, cell)) {
                node += node_one;
                if (!match_bit)
                    break;
            } else if (match_bit) {
                break;
            }
        } while (node < byte_nodes);
    }
    while (node < byte_nodes) {
        Cell* const cell = tree_node(coder, node);
        node += node;
        if (decode_bit(rc, cell))
            node += node_one;
    }
    return node / node_one - 0x100;
}

LZMA_INLINE uint32_t state_after_literal(uint32_t state)
{
    if (state < 4)
        return 0;
    return state < 10 ? state - 3 : state - 6;
}

}  // namespace

extern "C" void lzma_decode_to_memory()
{
    work_area_init();
    // The literal coder is ((out_pos & lp_mask) << lc) + (prev_byte >> (8 - lc)):
    // out_pos and prev_byte side by side in one word, masked, shifted once.
    const uint32_t literal_shift = 8 - lzma_properties.lc;
    const uint32_t literal_mask = (0x100u << lzma_properties.lp) - 1;
    const uint32_t pb_mask = (1u << lzma_properties.pb) - 1;
    const uint32_t out_limit = kernel_size;
    // The work_area's address in one register, every model's cells an
    // offset from it: otherwise each model's address is kept as a constant
    // of its own, and registers run short in the loop.
    Cell* cells = stack_top;
    asm("" : "+r"(cells));

    RangeDecoder rc = range_decoder_init(stream_cursor.next, stream_cursor.remaining);
    DecoderState s{0, 1, 1, 1, 1, 0, output};

    for (;;) {
        const uint32_t out_pos = s.out - output;
        if (out_pos >= out_limit)
            break;
        const uint32_t pos_state = out_pos & pb_mask;

        if (!decode_bit(rc, cells + is_match + s.state * position_states + pos_state)) {
            const uint32_t c = (((out_pos << 8) | s.prev_byte) & literal_mask) >> literal_shift;
            Cell* const coder = cells + literal + literal_coder_cells * c;
            const uint32_t byte = decode_literal(rc, coder, s);
            *s.out++ = byte;
            s.prev_byte = byte;
            s.state = state_after_literal(s.state);
            continue;
        }

        Cell* length_coder;
        const bool new_match = !decode_bit(rc, cells + is_rep + s.state);
        if (new_match) {
            s.rep3 = s.rep2;
            s.rep2 = s.rep1;
            s.rep1 = s.rep0;
            length_coder = cells + len_coder;
            s.state = s.state < literal_states ? 7 : 10;
        } else {
            if (!decode_bit(rc, cells + is_rep_g0 + s.state)) {
                if (!decode_bit(rc, cells + is_rep0_long + s.state * position_states + pos_state)) {
                    if (out_pos == 0)
                        data_error();
                    s.state = s.state < literal_states ? 9 : 11;
                    const uint32_t byte = *(s.out - s.rep0);
                    *s.out++ = byte;
                    s.prev_byte = byte;
                    continue;
                }
            } else {
                // rep1, rep2 or rep3: each 1 bit, in IsRepG1 then IsRepG2,
                // reaches one rep further back.
                static_assert(is_rep_g2 == is_rep_g1 + states);
                Cell* further = cells + is_rep_g1 + s.state;
                uint32_t index = 1;
                while (index < 3 && decode_bit(rc, further)) {
                    ++index;
                    further += states;
                }
                uint32_t distance = s.rep1;
                if (index > 1) {
                    distance = s.rep2;
                    if (index > 2) {
                        distance = s.rep3;
                        s.rep3 = s.rep2;
                    }
                    s.rep2 = s.rep1;
                }
                s.rep1 = s.rep0;
                s.rep0 = distance;
            }
            length_coder = cells + rep_len_coder;
            s.state = s.state < literal_states ? 8 : 11;
        }

        const uint32_t len_code = decode_length(rc, length_coder, pos_state);
        if (new_match) {
            s.rep0 = decode_distance(rc, cells, len_code) + 1;
            if (s.rep0 == 0)
                break;  // the end marker
        }
        copy_match(s, len_code, out_limit);
    }
    final_check(rc);
}
