// lzma_decode_to_memory: the work_area filled, the range decoder started and
// the stream body decoded straight into the kernel region, all in one
// routine's registers; data_error, its one failure. boot_sequence calls it.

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
constexpr uint32_t distance_slots = 64;
constexpr uint32_t end_of_direct_slots = 4;
constexpr uint32_t end_of_tree_slots = 14;
constexpr unsigned align_bits = 4;

// A state's byte offset in the IsMatch rows, sixteen cells each.
constexpr uint32_t state_row(uint32_t state)
{
    return state * position_states * sizeof(Cell);
}

uint8_t* const output = reinterpret_cast<uint8_t*>(KERNEL_LOAD_ADDRESS);

// Keeps a pointer in a register of its own, so that the compiler does not
// fold its parts back into every address computed from it.
template <typename T>
LZMA_INLINE T* pinned(T* p)
{
    asm("" : "+r"(p));
    return p;
}

// One tree walk serves all three length ranges; each range's first length
// less its tree's marker bit is added to the marked symbol in one step.
LZMA_INLINE uint32_t decode_length(RangeDecoder& rc, Cell* coder, uint32_t pos_offset)
{
    Cell* tree = tree_node(coder + len_low, 8 * pos_offset);
    uint32_t symbols = low_symbols;
    uint32_t first_less_marker = 0 - low_symbols;
    if (decode_bit(rc, coder + len_choice)) {
        tree += len_mid - len_low;
        first_less_marker = low_symbols - mid_symbols;
        if (decode_bit(rc, coder + len_choice2)) {
            tree = coder + len_high;
            symbols = 256;
            first_less_marker = low_symbols + mid_symbols - 256;
        }
    }
    return decode_bit_tree_marked(rc, tree, symbols) + first_less_marker;
}

// The match's length selects the slot tree; one reverse walk serves the
// slots with their own trees and the Align bits of the far ones.
LZMA_INLINE uint32_t decode_distance(RangeDecoder& rc, Cell* cells, uint32_t len_code)
{
    const uint32_t len_state = len_code < length_states ? len_code : length_states - 1;
    // The slot keeps its tree's marker bit: distance_slots + pos_slot.
    const uint32_t slot = decode_bit_tree_marked(
        rc, pinned(cells + pos_slot + distance_slots * len_state), distance_slots);
    if (slot < distance_slots + end_of_direct_slots)
        return slot - distance_slots;
    const uint32_t n = (slot >> 1) - distance_slots / 2 - 1;
    const uint32_t top = 2 | (slot & 1);
    uint32_t distance;
    Cell* tree;
    unsigned bits;
    if (slot < distance_slots + end_of_tree_slots) {
        distance = top << n;
        tree = cells + spec_pos + distance - (slot - distance_slots) - 1;
        bits = n;
    } else {
        distance = decode_direct_bits(rc, top, n - align_bits) << align_bits;
        tree = cells + align;
        bits = align_bits;
    }
    return decode_reverse_bit_tree(rc, pinned(tree), bits, distance);
}

// A literal after a match is first compared bit by bit with the byte rep0
// back, in cells of its own, until the first bit that differs; the rest of
// it, and a literal after a literal, walks the plain tree.
LZMA_INLINE uint32_t decode_plain_rest(RangeDecoder& rc, Cell* coder, uint32_t node)
{
    constexpr uint32_t byte_nodes = 0x100 * node_one;
    while (node < byte_nodes) {
        Cell* const cell = tree_node(coder, node);
        node += node;
        if (decode_bit(rc, cell))
            node += node_one;
    }
    return node / node_one - 0x100;
}

// Returns the tree node reached when the first bit differs, or the whole byte's.
LZMA_INLINE uint32_t decode_matched_prefix(RangeDecoder& rc, Cell* coder, uint32_t match_byte)
{
    constexpr uint32_t byte_nodes = 0x100 * node_one;
    constexpr uint32_t match_cells = 0x100 * node_one;  // byte offset of the matched cells
    Cell* const matched = pinned(coder + 0x100);
    // Each bit of match_byte in turn at the byte offset of its cells' half.
    uint32_t shifted = match_byte << 3;
    uint32_t node = node_one;
    do {
        const uint32_t match_bit = shifted & match_cells;
        shifted <<= 1;
        Cell* const cell = tree_node(matched, match_bit + node);
        node += node;
        if (decode_bit(rc, cell)) {
            node += node_one;
            if (!match_bit)
                break;
        } else if (match_bit) {
            break;
        }
    } while (node < byte_nodes);
    return node;
}

}  // namespace

// Measured on the loop: keeping the blocks in source order lets the bit
// tests fall through to their common path and saves a branch per bit site;
// one allocation region for the whole loop spills less around the trees.
extern "C" [[gnu::optimize("ira-region=one", "no-reorder-blocks", "no-tree-pre", "no-ivopts")]]
void lzma_decode_to_memory()
{
    // A size of 0 would leave the stale image at the load address to be
    // entered, one past the region would overwrite the loader itself: both
    // are refused before the work_area or the output is touched.
    if (kernel_size - 1 >= KERNEL_SIZE_MAX)
        data_error();
    work_area_init();
    // The literal coder is ((out_pos & lp_mask) << lc) + (prev_byte >> (8 - lc)):
    // out_pos and prev_byte side by side in one word, masked so that only the
    // coder's bits stay in place, then one multiplication scales them to the
    // coder's byte offset, 0x300 cells per coder.
    // The output address serves for out_pos: its low twelve bits are zero.
    static_assert((KERNEL_LOAD_ADDRESS & 0xFFF) == 0);
    const uint32_t literal_shift = 8 - lzma_properties.lc;
    const uint32_t literal_mask = (((0x100u << lzma_properties.lp) - 1) >> literal_shift) << literal_shift;
    constexpr uint32_t coder_bytes = literal_coder_cells * sizeof(Cell);
    static_assert(coder_bytes % 0x100 == 0);
    const uint32_t literal_scale = coder_bytes >> literal_shift;
    const uint32_t pb_mask = (1u << lzma_properties.pb) - 1;
    uint8_t* const out_end = output + kernel_size;
    // The work_area's address in one register, every model's cells an
    // offset from it.
    Cell* const cells = pinned(stack_top);

    RangeDecoder rc = range_decoder_init(stream_cursor.next, stream_cursor.remaining);
    // The state kept as the byte offset of its IsMatch row; the other
    // per-state models are one cell per state, a sixteenth of it.
    uint32_t state = 0;
    uint32_t rep0 = 1;
    // rep1 to rep3 change only with repeated matches: kept in memory, so that
    // the registers go to the values every symbol uses.
    uint32_t older[3] = {1, 1, 1};
    asm("" : "+m"(older));
    uint32_t prev_byte = 0;
    uint8_t* out = output;

    while (out < out_end) {
        const uint32_t pos_offset = (reinterpret_cast<uintptr_t>(out) & pb_mask) * sizeof(Cell);

        if (!decode_bit(rc, tree_node(cells + is_match, state + pos_offset))) {
            const uint32_t coder_offset =
                (((reinterpret_cast<uintptr_t>(out) << 8) | prev_byte) & literal_mask) * literal_scale;
            Cell* const coder = tree_node(cells + literal, coder_offset);
            uint32_t node = node_one;
            if (state < state_row(literal_states)) {
                state = state < state_row(4) ? 0 : state - state_row(3);
            } else {
                state = state < state_row(10) ? state - state_row(3) : state - state_row(6);
                node = decode_matched_prefix(rc, coder, *(out - rep0));
            }
            const uint32_t byte = decode_plain_rest(rc, coder, node);
            *out++ = byte;
            prev_byte = byte;
            continue;
        }

        Cell* length_coder;
        const bool new_match = !decode_bit(rc, tree_node(cells + is_rep, state / position_states));
        if (new_match) {
            older[2] = older[1];
            older[1] = older[0];
            older[0] = rep0;
            length_coder = cells + len_coder;
            state = state < state_row(literal_states) ? state_row(7) : state_row(10);
        } else {
            if (!decode_bit(rc, tree_node(cells + is_rep_g0, state / position_states))) {
                if (!decode_bit(rc, tree_node(cells + is_rep0_long, state + pos_offset))) {
                    if (out == output)
                        data_error();
                    state = state < state_row(literal_states) ? state_row(9) : state_row(11);
                    const uint32_t byte = *(out - rep0);
                    *out++ = byte;
                    prev_byte = byte;
                    continue;
                }
            } else {
                // rep1, rep2 or rep3: each 1 bit, in IsRepG1 then IsRepG2,
                // reaches one rep further back.
                static_assert(is_rep_g2 == is_rep_g1 + states);
                Cell* further = tree_node(cells + is_rep_g1, state / position_states);
                uint32_t index = 0;
                while (index < 2 && decode_bit(rc, further)) {
                    ++index;
                    further += states;
                }
                uint32_t distance = older[0];
                if (index > 0) {
                    distance = older[1];
                    if (index > 1) {
                        distance = older[2];
                        older[2] = older[1];
                    }
                    older[1] = older[0];
                }
                older[0] = rep0;
                rep0 = distance;
            }
            length_coder = cells + rep_len_coder;
            state = state < state_row(literal_states) ? state_row(8) : state_row(11);
        }

        const uint32_t len_code = decode_length(rc, length_coder, pos_offset);
        if (new_match) {
            rep0 = decode_distance(rc, cells, len_code) + 1;
            if (rep0 == 0)
                break;  // the end marker
        }
        // Byte by byte upward, so an overlapping copy repeats what it has
        // just written; four bytes a turn once the count is a multiple of four.
        if (static_cast<uint32_t>(out - output) < rep0)
            data_error();
        uint32_t count = len_code + min_match_length;
        const uint32_t left = out_end - out;
        if (count > left)
            count = left;
        const uint8_t* from = out - rep0;
        uint8_t* const end = out + count;
        uint32_t b = 0;
        if (count & 2) {
            out[0] = from[0];
            out[1] = b = from[1];
            out += 2;
            from += 2;
        }
        if (count & 1)
            *out++ = b = *from++;
        while (out != end) {
            out[0] = from[0];
            out[1] = from[1];
            out[2] = from[2];
            out[3] = b = from[3];
            out += 4;
            from += 4;
        }
        prev_byte = b;
    }
    final_check(rc);
}
