// The reference decoder: a plain host decoder with the loader's reading and
// header rules, the oracle of the composer's tests, the decoder and boot tests
// and the fuzz campaign.

#include "reference_decoder.hpp"

#include <array>
#include <stdexcept>
#include <string>

namespace reference {
namespace {

// Decodes an LZMA stream in plain C++ so that its verdict, bytes and final coder state can be
// compared with another decoder's. decode splits the 13-byte header, builds one RangeDecoder over
// the rest and hands it to decode_body, which draws each decision from it and appends to the
// output. The coder owns the probability cells, so every bit read changes how later bits are read,
// and the order of calls is part of the format. DataError, thrown on exhausted input or an
// impossible distance, is caught in decode and becomes an Outcome without output but with the
// counts and cells reached.
struct DataError {};

class RangeDecoder {
public:
    RangeDecoder(std::span<const std::uint8_t> body, std::size_t cells)
        : body_(body), cells_(cells, 1024)
    {
        // Five bytes go into a 32-bit code, so the first is shifted out and its value has no
        // effect. decode constructs this outside its try block and therefore checks for five bytes
        // beforehand.
        for (int i = 0; i < 5; ++i)
            code_ = (code_ << 8) | next_byte();
    }

    unsigned bit(std::uint32_t cell)
    {
        normalize();
        std::uint32_t& p = cells_.at(cell);
        // On the first decision, range 0xFFFFFFFF and cell 1024 give a bound of 0x7FFFFC00. A 0
        // then moves the cell to 1056, a 1 to 992. The shifts by 5 keep cells within 31 to 2017,
        // so neither side of the split is ever empty.
        const std::uint32_t bound = (range_ >> 11) * p;
        if (code_ < bound) {
            range_ = bound;
            p += (2048 - p) >> 5;
            return 0;
        }
        range_ -= bound;
        code_ -= bound;
        p -= p >> 5;
        return 1;
    }

    std::uint32_t direct_bits(std::uint32_t value, unsigned count)
    {
        while (count-- > 0) {
            normalize();
            range_ >>= 1;
            value <<= 1;
            if (code_ >= range_) {
                code_ -= range_;
                value |= 1;
            }
        }
        return value;
    }

    std::uint32_t bit_tree(std::uint32_t base, unsigned bits)
    {
        std::uint32_t m = 1;
        for (unsigned i = 0; i < bits; ++i)
            m = (m << 1) + bit(base + m);
        // The leading 1 in m marks the depth and is removed here: bits 1, 0, 1 over three levels
        // take m through 3, 6, 13, and 13 - 8 = 5.
        return m - (1u << bits);
    }

    std::uint32_t reverse_bit_tree(std::uint32_t base, unsigned bits)
    {
        std::uint32_t m = 1;
        std::uint32_t symbol = 0;
        for (unsigned i = 0; i < bits; ++i) {
            const unsigned b = bit(base + m);
            m = (m << 1) + b;
            // The first bit read is the lowest of the result, while m still walks the tree from
            // its root: 1, 1, 0 gives 3, where bit_tree would give 6.
            symbol |= b << i;
        }
        return symbol;
    }

    std::size_t bytes_read() const { return next_; }
    std::uint32_t range() const { return range_; }
    const std::vector<std::uint32_t>& cells() const { return cells_; }

    void final_check() const
    {
        // Normalisation runs before a bit, not after, so one shift may still be due at the end.
        // The body must hold a byte for it, but that byte is not consumed and bytes_read leaves it
        // out.
        if (range_ < (1u << 24) && next_ == body_.size())
            throw DataError{};
    }

private:
    std::uint32_t next_byte()
    {
        if (next_ == body_.size())
            throw DataError{};
        return body_[next_++];
    }

    void normalize()
    {
        // One shift is enough: no single decision can shrink the range below 2^16.
        if (range_ < (1u << 24)) {
            range_ <<= 8;
            code_ = (code_ << 8) | next_byte();
        }
    }

    std::span<const std::uint8_t> body_;
    std::size_t next_ = 0;
    std::uint32_t range_ = 0xFFFFFFFF;
    std::uint32_t code_ = 0;
    std::vector<std::uint32_t> cells_;
};

// Returns the length less 2, from 0 to 271: 0-7 and 8-15 from trees chosen by pos_state, 16-271
// from one shared tree. Each of the two coders, at 818 and 1332, takes 514 cells.
std::uint32_t length(RangeDecoder& rc, std::uint32_t base, std::uint32_t pos_state)
{
    if (rc.bit(base) == 0)
        return rc.bit_tree(base + 2 + 8 * pos_state, 3);
    if (rc.bit(base + 1) == 0)
        return 8 + rc.bit_tree(base + 130 + 8 * pos_state, 3);
    return 16 + rc.bit_tree(base + 258, 8);
}

std::uint32_t distance(RangeDecoder& rc, std::uint32_t len_code)
{
    const std::uint32_t len_state = len_code < 4 ? len_code : 3;
    const std::uint32_t slot = rc.bit_tree(432 + 64 * len_state, 6);
    if (slot < 4)
        return slot;
    const unsigned n = (slot >> 1) - 1;
    const std::uint32_t base = (2 + (slot & 1)) << n;
    // The trees for slots 4 to 13 are packed together. Slot 4 has base 4, so its tree starts at
    // 687 and, as m begins at 1, first uses cell 688.
    if (slot < 14)
        return base + rc.reverse_bit_tree(688 + base - slot - 1, n);
    // The top two bits of the distance seed direct_bits, and the last four come from the shared
    // tree. Slot 14 reads two direct bits, giving 8 to 11, and so covers distances 128 to 191.
    return (rc.direct_bits(2 + (slot & 1), n - 4) << 4) + rc.reverse_bit_tree(802, 4);
}

void decode_body(RangeDecoder& rc, unsigned lc, unsigned lp, unsigned pb,
                 std::uint32_t kernel_size, std::vector<std::uint8_t>& out)
{
    unsigned state = 0;
    std::array<std::uint32_t, 4> rep{1, 1, 1, 1};
    const auto copy_match = [&](std::uint32_t len_code) {
        if (out.size() < rep[0])
            throw DataError{};
        // Copying byte by byte lets a match overlap its own output: distance 2 after "AB" repeats
        // the pair. A match longer than the room left is cut at kernel_size without an error.
        for (std::uint32_t count = len_code + 2; count > 0 && out.size() < kernel_size; --count)
            out.push_back(out[out.size() - rep[0]]);
    };

    while (out.size() < kernel_size) {
        const auto out_pos = static_cast<std::uint32_t>(out.size());
        const std::uint32_t pos_state = out_pos & ((1u << pb) - 1);
        if (rc.bit(16 * state + pos_state) == 0) {
            const std::uint8_t prev_byte = out.empty() ? 0 : out.back();
            // Each literal coder has 0x300 cells, picked by the low lp position bits and the top
            // lc bits of the previous byte. With lc 3, lp 0 and 0x41 before, the coder is number
            // 2, at 3382.
            const std::uint32_t f =
                1846 + 0x300 * (((out_pos & ((1u << lp) - 1)) << lc) + (prev_byte >> (8 - lc)));
            std::uint32_t m = 1;
            // States 7 and up mean that the last symbol was a copy. Its rep[0] fitted the output
            // then, so the index below stays in bounds.
            if (state >= 7) {
                const std::uint8_t match_byte = out[out_pos - rep[0]];
                for (int i = 7; i >= 0 && m < 256; --i) {
                    const unsigned mb = (match_byte >> i) & 1;
                    const unsigned b = rc.bit(f + 0x100 + 0x100 * mb + m);
                    m = 2 * m + b;
                    if (b != mb)
                        break;
                }
            }
            while (m < 256)
                m = 2 * m + rc.bit(f + m);
            out.push_back(static_cast<std::uint8_t>(m - 256));
            state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
        } else if (rc.bit(192 + state) == 0) {
            rep = {0, rep[0], rep[1], rep[2]};
            const std::uint32_t len_code = length(rc, 818, pos_state);
            state = state < 7 ? 7 : 10;
            rep[0] = distance(rc, len_code) + 1;
            // The largest distance, 0xFFFFFFFF, wraps to 0 and is the end marker. Leaving the loop
            // here still runs the final check, and output shorter than kernel_size counts as a
            // success.
            if (rep[0] == 0)
                break;
            copy_match(len_code);
        } else {
            if (rc.bit(204 + state) == 0) {
                if (rc.bit(240 + 16 * state + pos_state) == 0) {
                    // An empty output is the only bad case: rep[0] is either still 1 or has
                    // already passed copy_match's check.
                    if (out.empty())
                        throw DataError{};
                    state = state < 7 ? 9 : 11;
                    out.push_back(out[out_pos - rep[0]]);
                    continue;
                }
            } else {
                std::uint32_t chosen = 0;
                if (rc.bit(216 + state) == 0) {
                    chosen = rep[1];
                } else if (rc.bit(228 + state) == 0) {
                    chosen = rep[2];
                    rep[2] = rep[1];
                } else {
                    // The chosen distance moves to the front and those before it slide back: 1 2 3
                    // 4 becomes 4 1 2 3. The later entries must be moved first, or they would be
                    // overwritten.
                    chosen = rep[3];
                    rep[3] = rep[2];
                    rep[2] = rep[1];
                }
                rep[1] = rep[0];
                rep[0] = chosen;
            }
            state = state < 7 ? 8 : 11;
            copy_match(length(rc, 1332, pos_state));
        }
    }
    rc.final_check();
}

std::uint32_t read_le32(std::span<const std::uint8_t> bytes)
{
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

}  // namespace

Header check_header(std::span<const std::uint8_t> stream)
{
    if (stream.size() < 13)
        throw std::invalid_argument("stream shorter than its 13-byte header");
    if (stream[0] >= 225)
        return Header::properties_refused;
    const std::uint32_t size = read_le32(stream.subspan(5, 4));
    if (size == 0 || size > max_kernel_size)
        return Header::size_refused;
    return Header::accepted;
}

Outcome decode(std::span<const std::uint8_t> stream)
{
    if (stream.size() < 13)
        throw std::invalid_argument("stream shorter than its 13-byte header");
    const unsigned p = stream[0];
    if (p >= 225)
        throw std::invalid_argument("properties byte " + std::to_string(p) + " is 225 or more");
    // The byte packs (pb * 5 + lp) * 9 + lc: 93 gives lc 3, lp 0, pb 2.
    const unsigned lc = p % 9;
    const unsigned lp = p / 9 % 5;
    const std::span<const std::uint8_t> body = stream.subspan(13);
    if (body.size() < 5)
        return {std::nullopt, 0, 0, 0xFFFFFFFF, {}};
    RangeDecoder rc(body, 1846 + (std::size_t{768} << (lc + lp)));
    std::vector<std::uint8_t> out;
    try {
        decode_body(rc, lc, lp, p / 45, read_le32(stream.subspan(5, 4)), out);
        // Taken before the move, since the braces below are evaluated left to right and would read
        // the size of a moved-from vector.
        const std::size_t written = out.size();
        return {std::move(out), written, rc.bytes_read(), rc.range(), rc.cells()};
    } catch (const DataError&) {
        return {std::nullopt, out.size(), rc.bytes_read(), rc.range(), rc.cells()};
    }
}

}  // namespace reference
