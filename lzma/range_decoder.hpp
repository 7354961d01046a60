// The range decoder over the stream body and its bit-level operations. They
// are expanded into the decoding loop, which keeps the decoder in registers:
// no call per bit, and the body is read straight from the image.
#pragma once

#include <stdint.h>

#include "lzma.hpp"
#include "work_area.hpp"

namespace lzma {

constexpr uint32_t top_value = 1u << 24;
constexpr unsigned start_bytes = 5;

struct RangeDecoder {
    uint32_t range;
    uint32_t code;
    const uint8_t* input_next;
    const uint8_t* input_end;
};

#define LZMA_INLINE [[gnu::always_inline]] inline

// The first body byte only fills the top of code and is shifted out again.
LZMA_INLINE RangeDecoder range_decoder_init(const uint8_t* next, uint32_t remaining)
{
    RangeDecoder rc{0xFFFFFFFFu, 0, next, next + remaining};
    for (unsigned i = 0; i < start_bytes; ++i) {
        if (rc.input_next == rc.input_end)
            data_error();
        rc.code = (rc.code << 8) | *rc.input_next++;
    }
    return rc;
}

LZMA_INLINE void normalize(RangeDecoder& rc)
{
    if (__builtin_expect(rc.range < top_value, 0)) {
        if (rc.input_next == rc.input_end)
            data_error();
        rc.range <<= 8;
        rc.code = (rc.code << 8) | *rc.input_next++;
    }
}

LZMA_INLINE uint32_t decode_bit(RangeDecoder& rc, Cell* cell)
{
    normalize(rc);
    const Cell p = *cell;
    const uint32_t bound = (rc.range >> probability_bits) * p;
    if (rc.code < bound) {
        rc.range = bound;
        *cell = p + ((probability_one - p) >> adapt_shift);
        return 0;
    }
    rc.range -= bound;
    rc.code -= bound;
    *cell = p - (p >> adapt_shift);
    return 1;
}

LZMA_INLINE uint32_t decode_direct_bits(RangeDecoder& rc, uint32_t value, uint32_t count)
{
    do {
        normalize(rc);
        rc.range >>= 1;
        value <<= 1;
        if (rc.code >= rc.range) {
            rc.code -= rc.range;
            value |= 1;
        }
    } while (--count);
    return value;
}

// Tree nodes are walked as byte offsets from the tree's cell 0, which the
// walk never reaches: doubling an offset is then one addition, and no node
// index needs scaling to an address.
LZMA_INLINE Cell* tree_node(Cell* base, uint32_t offset)
{
    return reinterpret_cast<Cell*>(reinterpret_cast<uint8_t*>(base) + offset);
}

constexpr uint32_t node_one = sizeof(Cell);

// Symbols of `bits` bits (the limit is 1 << bits), first bit the most
// significant; returns the symbol with the limit's bit still set on top.
LZMA_INLINE uint32_t decode_bit_tree_marked(RangeDecoder& rc, Cell* base, uint32_t limit)
{
    uint32_t node = node_one;
    do {
        Cell* const cell = tree_node(base, node);
        node += node;
        if (decode_bit(rc, cell))
            node += node_one;
    } while (node < limit * node_one);
    return node / node_one;
}

LZMA_INLINE uint32_t decode_bit_tree(RangeDecoder& rc, Cell* base, uint32_t limit)
{
    return decode_bit_tree_marked(rc, base, limit) - limit;
}

// First bit the least significant; adds the symbol to value, whose low bits are zero.
LZMA_INLINE uint32_t decode_reverse_bit_tree(RangeDecoder& rc, Cell* base, unsigned bits,
                                             uint32_t value)
{
    const uint32_t past_last_bit = 1u << bits;
    uint32_t node = node_one;
    uint32_t bit = 1;
    do {
        Cell* const cell = tree_node(base, node);
        node += node;
        if (decode_bit(rc, cell)) {
            node += node_one;
            value |= bit;
        }
        bit <<= 1;
    } while (bit != past_last_bit);
    return value;
}

// The one byte a short range still needs must exist, though it is not read.
LZMA_INLINE void final_check(const RangeDecoder& rc)
{
    if (rc.range < top_value && rc.input_next == rc.input_end)
        data_error();
}

}  // namespace lzma
