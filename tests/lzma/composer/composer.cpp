// The composer's range encoder over the decoder's probability model, and what
// a correct decoder writes for each symbol. The decoder tests and the fuzz
// campaign build their streams with it.

#include "composer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace composer {
namespace {

// First cell of each sub-array of the probability model.
constexpr std::uint32_t is_match_cells = 0;
// Each start is the previous start plus the previous size. is_match takes 12 states of 16 position
// states, 192 cells; the four rep flag arrays take 12 each, which leads to 240.
constexpr std::uint32_t is_rep_cells = 192;
constexpr std::uint32_t is_rep_g0_cells = 204;
constexpr std::uint32_t is_rep_g1_cells = 216;
constexpr std::uint32_t is_rep_g2_cells = 228;
constexpr std::uint32_t is_rep0_long_cells = 240;
constexpr std::uint32_t pos_slot_cells = 432;
constexpr std::uint32_t spec_pos_cells = 688;
// Slots 4 to 13 share the 114 cells before this one, 688 to 801.
constexpr std::uint32_t align_cells = 802;
constexpr std::uint32_t len_coder_cells = 818;
// A length coder is 514 cells: 2 choice bits, 16 position states of 8 cells for the low range, as
// many for the middle one, and 256 for the high one. 818 + 514 = 1332.
constexpr std::uint32_t rep_len_coder_cells = 1332;
constexpr std::uint32_t literal_cells = 1846;

// Between bits range is kept at 2^24 or more, so that range >> 11 keeps at least 13 bits to share
// out between the two bit values.
constexpr std::uint32_t top = 1u << 24;
constexpr unsigned probability_bits = 11;
constexpr unsigned adaptation_shift = 5;
constexpr std::uint32_t certainty = 1u << probability_bits;
constexpr std::uint16_t initial_probability = certainty / 2;

class RangeEncoder {
public:
    explicit RangeEncoder(std::size_t cells) : cells_(cells, initial_probability) {}

    // A 0 takes the lower part of the range, in proportion to the cell, and a 1 the rest. From the
    // start, with range 0xFFFFFFFF and the cell at 1024, bound is 0x7FFFFC00; the cell then moves
    // to 1056 after a 0 or 992 after a 1. The shift rounds down, so cells stay within 31 to 2017
    // and neither part becomes empty.
    void bit(std::uint32_t cell, unsigned b)
    {
        std::uint16_t& p = cells_.at(cell);
        const std::uint32_t bound = (range_ >> probability_bits) * p;
        if (b == 0) {
            range_ = bound;
            p = static_cast<std::uint16_t>(p + ((certainty - p) >> adaptation_shift));
        } else {
            low_ += bound;
            range_ -= bound;
            p = static_cast<std::uint16_t>(p - (p >> adaptation_shift));
        }
        normalize();
    }

    // Most significant bit first, no cells.
    void direct_bits(std::uint32_t value, unsigned count)
    {
        while (count-- > 0) {
            range_ >>= 1;
            if ((value >> count) & 1)
                low_ += range_;
            normalize();
        }
    }

    // The leading 1 in m makes it a node number that gathers the bits coded so far. The 3-bit
    // symbol 5 (101) uses cells base + 1, + 3 and + 6; base + 0 is not used.
    void bit_tree(std::uint32_t base, unsigned bits, std::uint32_t symbol)
    {
        std::uint32_t m = 1;
        while (bits-- > 0) {
            const unsigned b = (symbol >> bits) & 1;
            bit(base + m, b);
            m = (m << 1) | b;
        }
    }

    // Same tree, lowest bit first: the 3-bit symbol 6 (110) uses cells base + 1, + 2 and + 5.
    void reverse_bit_tree(std::uint32_t base, unsigned bits, std::uint32_t symbol)
    {
        std::uint32_t m = 1;
        for (unsigned i = 0; i < bits; ++i) {
            const unsigned b = (symbol >> i) & 1;
            bit(base + m, b);
            m = (m << 1) | b;
        }
    }

    // Body bytes a decoder has consumed at this point, reading lazily (5 to
    // start, one per normalisation before a bit), and the bytes it needs to
    // pass its final check here: when the last bit left range below 2^24 the
    // decoder has not yet taken the byte this encoder shifted for it, but the
    // check wants it to exist.
    std::size_t bytes_read() const { return 5 + shifts_ - (last_bit_shifted_ ? 1 : 0); }
    std::size_t bytes_needed() const { return 5 + shifts_; }
    bool final_byte_unread() const { return last_bit_shifted_; }
    const std::vector<std::uint16_t>& cells() const { return cells_; }

    // Five shifts push out the cached byte and the four bytes of low, which makes the body exactly
    // 5 + shifts_ bytes long. The buffer is moved out, so this can be called once, after the last
    // bit.
    std::vector<std::uint8_t> finish()
    {
        for (int i = 0; i < 5; ++i)
            shift_low();
        return std::move(out_);
    }

private:
    // The encoder renormalises right after each bit; the decoder does it at the
    // start of the next bit, so both see the same range when a bit is decided.
    void normalize()
    {
        last_bit_shifted_ = range_ < top;
        if (last_bit_shifted_) {
            // One shift is enough: neither a cell's bound nor a direct bit's halving can bring
            // range below 2^16.
            range_ <<= 8;
            shift_low();
            ++shifts_;
        }
    }

    // Moves the top byte of low out. A byte of 0xFF may still change by a carry,
    // so runs of them wait in cache/cache_size until the carry is known.
    void shift_low()
    {
        const auto carry = static_cast<std::uint8_t>(low_ >> 32);
        // With 0x12 in cache and cache_size 3, the waiting bytes are 12 FF FF; a carry turns them
        // into 13 00 00. Without a carry they go out as they stand, once the next byte is known
        // not to be 0xFF.
        if (static_cast<std::uint32_t>(low_) < 0xFF000000u || carry != 0) {
            std::uint8_t pending = cache_;
            for (; cache_size_ > 0; --cache_size_) {
                out_.push_back(static_cast<std::uint8_t>(pending + carry));
                pending = 0xFF;
            }
            cache_ = static_cast<std::uint8_t>(low_ >> 24);
        }
        // Counts the byte just taken from low: either the new cache or one more 0xFF in the
        // waiting run.
        ++cache_size_;
        low_ = (low_ & 0x00FFFFFFu) << 8;
    }

    std::vector<std::uint16_t> cells_;
    std::uint64_t low_ = 0;  // 33 bits: bit 32 is a carry not yet passed on
    std::uint32_t range_ = 0xFFFFFFFF;
    std::uint8_t cache_ = 0;
    // Starts at 1 with a zero cache, so the first body byte out is 0, as the LZMA format has it.
    // compose() overwrites that byte at the end.
    std::size_t cache_size_ = 1;
    std::size_t shifts_ = 0;
    bool last_bit_shifted_ = false;
    std::vector<std::uint8_t> out_;
};

// The decoder's symbol-level state over an output that is never cut: symbols
// after the point where decoding stops still need a state to be encoded in.
struct Timeline {
    std::vector<std::uint8_t> out;
    unsigned state = 0;
    // Distances plus one, so 1 means the byte just written. A distance of 0xFFFFFFFF wraps to 0,
    // which refers to nothing.
    std::array<std::uint32_t, 4> rep{1, 1, 1, 1};

    std::uint32_t pos() const { return static_cast<std::uint32_t>(out.size()); }
    std::uint8_t prev_byte() const { return out.empty() ? 0 : out.back(); }

    // Outside what has been written (only after decoding has stopped) reads 0.
    std::uint8_t back(std::uint32_t rep_value) const
    {
        return rep_value == 0 || rep_value > out.size() ? 0 : out[out.size() - rep_value];
    }

    // Goes byte by byte because source and target may overlap: with rep[0] at 1, a count of 3
    // after "a" adds "aaa".
    void copy(std::uint32_t count)
    {
        for (; count > 0; --count)
            out.push_back(back(rep[0]));
    }

    void apply(const Literal& s)
    {
        out.push_back(s.byte);
        // States below 7 mean that the last symbol was a literal; literal() depends on that.
        // Literals lead from 7 through 4 and 1 to 0, and from 10 through 4.
        state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
    }
    void apply(const Match& s)
    {
        rep = {s.distance + 1, rep[0], rep[1], rep[2]};
        state = state < 7 ? 7 : 10;
        if (rep[0] != 0)
            copy(s.len_code + 2);
    }
    void apply(const Rep& s)
    {
        const std::uint32_t chosen = rep[s.index];
        // Moves the chosen entry to the front and keeps the others in order: index 2 of {5, 9, 3,
        // 7} gives {3, 5, 9, 7}.
        for (unsigned i = s.index; i > 0; --i)
            rep[i] = rep[i - 1];
        rep[0] = chosen;
        state = state < 7 ? 8 : 11;
        copy(s.len_code + 2);
    }
    void apply(const ShortRep&)
    {
        state = state < 7 ? 9 : 11;
        copy(1);
    }
    // An end marker is coded as a match of len_code 0, so symbols placed after it see the state
    // and reps of such a match.
    void apply(const EndMarker&) { apply(Match{end_marker_distance, 0}); }
    void apply(const Symbol& s)
    {
        std::visit([this](const auto& v) { apply(v); }, s);
    }
};

// Reaching kernel_size is not judged here; compose() tests for that before it asks for a verdict.
enum class Verdict { goes_on, ends, fails };

// What the decoder does with this symbol, given the state before it.
Verdict verdict(const Timeline& t, const Symbol& symbol)
{
    if (std::holds_alternative<EndMarker>(symbol))
        return Verdict::ends;
    if (const auto* m = std::get_if<Match>(&symbol)) {
        if (m->distance == end_marker_distance)
            return Verdict::ends;
        // At position 5, distance 4 reaches the first byte and distance 5 fails. The end marker
        // has to be ruled out first, as its distance plus one would wrap to 0 and pass.
        return t.pos() < m->distance + 1 ? Verdict::fails : Verdict::goes_on;
    }
    // The reps start at 1, so with no output yet a rep of any index fails.
    if (const auto* r = std::get_if<Rep>(&symbol))
        return t.pos() < t.rep[r->index] ? Verdict::fails : Verdict::goes_on;
    if (std::holds_alternative<ShortRep>(symbol))
        return t.pos() == 0 ? Verdict::fails : Verdict::goes_on;
    return Verdict::goes_on;
}

// The slot holds the position of the top bit and the value of the bit below it. Distance 100
// (1100100) has its top bit at 6 and a 1 below, so its slot is 13. Distances under 4 are their own
// slot.
unsigned distance_slot(std::uint32_t distance)
{
    if (distance < 4)
        return distance;
    const unsigned n = static_cast<unsigned>(std::bit_width(distance)) - 1;
    return 2 * n + ((distance >> (n - 1)) & 1);
}

class SymbolEncoder {
public:
    // One literal coder of 0x300 cells for each of the 2^(lc + lp) contexts: lc 3 and lp 0 give
    // 1846 + 8 * 768 = 7990 cells.
    SymbolEncoder(unsigned lc, unsigned lp, unsigned pb)
        : lc_(lc), lp_mask_((1u << lp) - 1), pb_mask_((1u << pb) - 1),
          rc_(literal_cells + (std::size_t{0x300} << (lc + lp)))
    {
    }

    RangeEncoder& range_encoder() { return rc_; }

    // Writes the symbol's flag bits, then its length and distance or its byte. It only reads the
    // Timeline, so the caller has to apply the symbol afterwards.
    void encode(const Timeline& t, const Symbol& symbol)
    {
        const std::uint32_t pos_state = t.pos() & pb_mask_;
        const std::uint32_t state_cell = 16 * t.state + pos_state;
        std::visit(
            [&](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, Literal>) {
                    rc_.bit(is_match_cells + state_cell, 0);
                    literal(t, s.byte);
                } else if constexpr (std::is_same_v<S, Match> || std::is_same_v<S, EndMarker>) {
                    const Match m = match_of(s);
                    rc_.bit(is_match_cells + state_cell, 1);
                    rc_.bit(is_rep_cells + t.state, 0);
                    length(len_coder_cells, m.len_code, pos_state);
                    // There are four slot trees, for len_code 0, 1, 2 and everything from 3 up.
                    distance(m.distance, m.len_code < 4 ? m.len_code : 3);
                } else if constexpr (std::is_same_v<S, ShortRep>) {
                    rc_.bit(is_match_cells + state_cell, 1);
                    rc_.bit(is_rep_cells + t.state, 1);
                    // A short rep shares the 0 branch of is_rep_g0 with a rep of index 0; the
                    // is_rep0_long bit tells them apart.
                    rc_.bit(is_rep_g0_cells + t.state, 0);
                    rc_.bit(is_rep0_long_cells + state_cell, 0);
                } else {
                    rc_.bit(is_match_cells + state_cell, 1);
                    rc_.bit(is_rep_cells + t.state, 1);
                    rc_.bit(is_rep_g0_cells + t.state, s.index == 0 ? 0 : 1);
                    if (s.index == 0) {
                        rc_.bit(is_rep0_long_cells + state_cell, 1);
                    } else {
                        rc_.bit(is_rep_g1_cells + t.state, s.index == 1 ? 0 : 1);
                        if (s.index > 1)
                            rc_.bit(is_rep_g2_cells + t.state, s.index == 2 ? 0 : 1);
                    }
                    length(rep_len_coder_cells, s.len_code, pos_state);
                }
            },
            symbol);
    }

private:
    static Match match_of(const Match& m) { return m; }
    static Match match_of(const EndMarker&) { return Match{end_marker_distance, 0}; }

    void literal(const Timeline& t, std::uint8_t byte)
    {
        // The coder is picked by the low lp bits of the position and the high lc bits of the
        // previous byte. With lc 3, lp 0 and a previous byte of 0xA5 it is 5, so f is 1846 + 5 *
        // 768 = 5686.
        const std::uint32_t coder = ((t.pos() & lp_mask_) << lc_) + (t.prev_byte() >> (8 - lc_));
        const std::uint32_t f = literal_cells + 0x300 * coder;
        if (t.state < 7) {
            rc_.bit_tree(f, 8, byte);
            return;
        }
        // After a match or rep, the byte at distance rep[0] helps to choose the cells, up to and
        // including the first bit where the two bytes differ. For byte 0x61 against 0x41 that is
        // three bits; the other five use the plain tree.
        const std::uint8_t match_byte = t.back(t.rep[0]);
        std::uint32_t m = 1;
        int i = 7;
        for (; i >= 0; --i) {
            const unsigned mb = (match_byte >> i) & 1;
            const unsigned b = (byte >> i) & 1;
            rc_.bit(f + 0x100 + 0x100 * mb + m, b);
            m = (m << 1) | b;
            if (b != mb)
                break;
        }
        // After a full agreement i is already -1, so nothing is coded here.
        while (--i >= 0) {
            const unsigned b = (byte >> i) & 1;
            rc_.bit(f + m, b);
            m = (m << 1) | b;
        }
    }

    // len_code is the length less 2. Codes 0 to 7 follow a single 0 bit, 8 to 15 follow 1 0, and
    // 16 to 271 follow 1 1; length 12 is code 10, sent as 1 0 and then 2 in the middle tree.
    void length(std::uint32_t base, std::uint32_t len_code, std::uint32_t pos_state)
    {
        if (len_code < 8) {
            rc_.bit(base, 0);
            rc_.bit_tree(base + 2 + 8 * pos_state, 3, len_code);
        } else if (len_code < 16) {
            rc_.bit(base, 1);
            rc_.bit(base + 1, 0);
            rc_.bit_tree(base + 130 + 8 * pos_state, 3, len_code - 8);
        } else {
            rc_.bit(base, 1);
            rc_.bit(base + 1, 1);
            rc_.bit_tree(base + 258, 8, len_code - 16);
        }
    }

    void distance(std::uint32_t distance, std::uint32_t len_state)
    {
        const unsigned slot = distance_slot(distance);
        rc_.bit_tree(pos_slot_cells + 64 * len_state, 6, slot);
        if (slot < 4)
            return;
        // The slot fixes the top two bits, and the footer carries those below. Distance 100, slot
        // 13, has 5 footer bits, base 96 and rest 4.
        const unsigned footer_bits = (slot >> 1) - 1;
        const std::uint32_t base = (2u | (slot & 1)) << footer_bits;
        const std::uint32_t rest = distance - base;
        if (slot < 14) {
            // The offset packs the trees of slots 4 to 13 with no gaps. Tree nodes start at 1,
            // hence the extra -1: slot 4 uses the first cell, 688, and slot 13 ends at 801.
            rc_.reverse_bit_tree(spec_pos_cells + base - slot - 1, footer_bits, rest);
        } else {
            // Just the low 4 bits are modelled here. Distance 1000 has slot 19, base 768 and rest
            // 232: 14 goes out in 4 direct bits and 8 through the align cells.
            rc_.direct_bits(rest >> 4, footer_bits - 4);
            rc_.reverse_bit_tree(align_cells, 4, rest & 15);
        }
    }

    unsigned lc_;
    std::uint32_t lp_mask_;
    std::uint32_t pb_mask_;
    RangeEncoder rc_;
};

// Runs over the whole list before anything is encoded. A len_code above 271 would lose its top
// bits in the 8-bit high tree, and a rep index above 3 would read outside Timeline::rep.
void check_symbol(const Symbol& symbol, std::size_t index)
{
    const auto where = " (symbol " + std::to_string(index) + ")";
    if (const auto* m = std::get_if<Match>(&symbol); m && m->len_code > max_len_code)
        throw std::invalid_argument("match len_code " + std::to_string(m->len_code) +
                                    " is above 271" + where);
    if (const auto* r = std::get_if<Rep>(&symbol)) {
        if (r->index > 3)
            throw std::invalid_argument("rep index " + std::to_string(r->index) +
                                        " is above 3" + where);
        if (r->len_code > max_len_code)
            throw std::invalid_argument("rep len_code " + std::to_string(r->len_code) +
                                        " is above 271" + where);
    }
}

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

// Adds up lengths as far as the first end marker, without looking for bad distances. The sum is
// 64-bit so that compose() can detect a total that kernel_size cannot hold.
std::uint64_t nominal_size(std::span<const Symbol> symbols)
{
    std::uint64_t size = 0;
    for (const Symbol& symbol : symbols) {
        if (std::holds_alternative<EndMarker>(symbol))
            break;
        if (const auto* m = std::get_if<Match>(&symbol)) {
            if (m->distance == end_marker_distance)
                break;
            size += m->len_code + 2;
        } else if (const auto* r = std::get_if<Rep>(&symbol)) {
            size += r->len_code + 2;
        } else {
            size += 1;
        }
    }
    return size;
}

Composed compose(unsigned lc, unsigned lp, unsigned pb, std::span<const Symbol> symbols,
                 const Options& options)
{
    if (lc > 8 || lp > 4 || pb > 4)
        throw std::invalid_argument("lc " + std::to_string(lc) + ", lp " + std::to_string(lp) +
                                    ", pb " + std::to_string(pb) +
                                    ": lc must be 0 to 8, lp and pb 0 to 4");
    for (std::size_t i = 0; i < symbols.size(); ++i)
        check_symbol(symbols[i], i);

    std::uint32_t kernel_size = 0;
    if (options.kernel_size) {
        kernel_size = *options.kernel_size;
    } else {
        const std::uint64_t nominal = nominal_size(symbols);
        if (nominal > std::numeric_limits<std::uint32_t>::max())
            throw std::invalid_argument("the symbols produce " + std::to_string(nominal) +
                                        " bytes, more than a 32-bit kernel_size holds");
        kernel_size = static_cast<std::uint32_t>(nominal);
    }

    SymbolEncoder encoder(lc, lp, pb);
    RangeEncoder& rc = encoder.range_encoder();
    Timeline t;
    Composed result{};
    result.kernel_size = kernel_size;
    bool stopped = false;
    const auto keep_cells = [&] {
        // The model is copied at the stopping point, because symbols encoded after it go on
        // changing the cells.
        if (options.keep_cells)
            result.cells = rc.cells();
    };
    // Needs at least kernel_size bytes in t.out. A last match may run past the size, so the
    // expected output is cut: 12 bytes written with kernel_size 10 keep the first 10.
    const auto stop_at_size = [&](std::size_t symbols_read) {
        stopped = true;
        result.expected.emplace(t.out.begin(), t.out.begin() + kernel_size);
        result.needed_body_bytes = rc.bytes_needed();
        result.final_byte_unread = rc.final_byte_unread();
        result.symbols_read = symbols_read;
        keep_cells();
    };

    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const Symbol& symbol = symbols[i];
        // Tested before symbol i is encoded, so that the byte counts cover just the symbols a
        // decoder reads. With kernel_size 0 this stops at once, with 0 symbols read and 5 body
        // bytes needed.
        if (!stopped && t.out.size() >= kernel_size)
            stop_at_size(i);
        const Verdict v = stopped ? Verdict::goes_on : verdict(t, symbol);
        encoder.encode(t, symbol);
        if (v == Verdict::ends) {
            stopped = true;
            // The size test above has not stopped decoding, so the output is still shorter than
            // kernel_size and needs no cut.
            result.expected = t.out;
            result.needed_body_bytes = rc.bytes_needed();
            result.final_byte_unread = rc.final_byte_unread();
            result.symbols_read = i + 1;
            keep_cells();
        } else if (v == Verdict::fails) {
            stopped = true;
            // A data error comes before the final check, so the bytes already read are what
            // counts. No expected output is set.
            result.needed_body_bytes = rc.bytes_read();
            result.symbols_read = i + 1;
            keep_cells();
        }
        t.apply(symbol);
    }
    // Covers a last symbol that brings the output up to the size, as well as an empty list; the
    // loop tests the size only ahead of another symbol.
    if (!stopped) {
        if (t.out.size() < kernel_size)
            throw std::invalid_argument(
                "kernel_size " + std::to_string(kernel_size) + " is more than the " +
                std::to_string(t.out.size()) +
                " bytes the symbols produce, and no end marker or data error stops decoding first");
        stop_at_size(symbols.size());
    }

    // Comes after the byte counts have been taken, since finish() shifts out more bytes and gives
    // the buffer away.
    const std::vector<std::uint8_t> body = rc.finish();
    result.stream.reserve(header_size + body.size());
    // lc 3, lp 0 and pb 2 give 93, or 0x5D. The limits checked at the top keep this at 224 or
    // less, so it fits a byte.
    result.stream.push_back(static_cast<std::uint8_t>((pb * 5 + lp) * 9 + lc));
    put_le(result.stream, options.dict_size, 4);
    put_le(result.stream, kernel_size, 8);
    result.stream.insert(result.stream.end(), body.begin(), body.end());
    result.stream[header_size] = options.first_body_byte;
    return result;
}

namespace {

// splitmix64, with its own bounded draw: the standard distributions differ
// between library implementations, and the lists must not.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, n), n >= 1.
    std::uint64_t below(std::uint64_t n)
    {
        // Takes the high half of the 128-bit product, which scales the draw down to n: with n = 4
        // the result is the top two bits of next().
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
    }

    std::uint32_t between(std::uint32_t lo, std::uint32_t hi)
    {
        // The span is computed in 64 bits, so that 0 to 0xFFFFFFFF gives 2^32 instead of wrapping
        // to 0.
        return lo + static_cast<std::uint32_t>(below(std::uint64_t{hi} - lo + 1));
    }

private:
    std::uint64_t state_;
};

std::uint32_t random_len_code(Random& random, std::uint32_t max)
{
    static constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 3> ranges{
        {{0, 7}, {8, 15}, {16, max_len_code}}};
    // Picks the length range first, so the two short ranges come up as often as the long one.
    // Anything above max is then clipped to it: with max 5, draws from the upper two ranges all
    // become 5.
    const auto [lo, hi] = ranges[random.below(ranges.size())];
    return std::min(random.between(lo, hi), max);
}

std::uint8_t random_literal(Random& random, const Timeline& t)
{
    // The match byte matters only from state 7 up. There, about a third of the literals are
    // arbitrary, a third equal the match byte and a third part from it at a chosen bit.
    if (t.state < 7 || random.below(3) == 0)
        return static_cast<std::uint8_t>(random.below(256));
    const std::uint8_t match_byte = t.back(t.rep[0]);
    if (random.below(2) == 0)
        return match_byte;
    // Agree with the match byte above a chosen bit, differ at it, anything below.
    const unsigned bit = static_cast<unsigned>(random.below(8));
    // For bit 5 and match byte 0x41, above is 0xC0 and below is 0x1F, so the result lies between
    // 0x60 and 0x7F.
    const unsigned above = ~((2u << bit) - 1) & 0xFF;
    const unsigned below = (1u << bit) - 1;
    return static_cast<std::uint8_t>((match_byte & above) | (~match_byte & (1u << bit)) |
                                     (random.below(256) & below));
}

// Needs pos of at least 1, or farthest would wrap. Drawing the slot first gives near and far
// distances equal weight.
std::uint32_t random_distance(Random& random, std::uint32_t pos)
{
    const std::uint32_t farthest = pos - 1;
    const unsigned slot = static_cast<unsigned>(random.below(distance_slot(farthest) + 1));
    if (slot < 4)
        return slot;
    const unsigned footer_bits = (slot >> 1) - 1;
    const std::uint32_t lo = (2u | (slot & 1)) << footer_bits;
    const std::uint32_t hi = lo + ((1u << footer_bits) - 1);
    // The last slot may reach beyond the output: with farthest 99, slot 13 covers 96 to 127 and is
    // clipped to 96 to 99.
    return random.between(lo, std::min(hi, farthest));
}

}  // namespace

// The same seed and options give the same list, as long as the number and order of draws stay
// unchanged. max_output is tested before each symbol, so the last copy may go past it.
std::vector<Symbol> random_symbols(std::uint64_t seed, std::size_t count,
                                   const RandomOptions& options)
{
    Random random(seed);
    Timeline t;
    std::vector<Symbol> symbols;
    symbols.reserve(count + 1);
    while (symbols.size() < count && t.out.size() < options.max_output) {
        Symbol symbol = Literal{0};
        // With no output yet a literal is forced, because there is nothing to refer back to.
        // Otherwise the shares are 35% literals, 25% matches, 25% reps and 15% short reps. The
        // braces below also fix the order of the draws, left to right, which function call
        // parentheses would not.
        const auto kind = t.out.empty() ? 0 : random.below(100);
        if (kind < 35)
            symbol = Literal{random_literal(random, t)};
        else if (kind < 60)
            symbol = Match{random_distance(random, t.pos()),
                           random_len_code(random, options.max_len_code)};
        else if (kind < 85)
            symbol = Rep{static_cast<unsigned>(random.below(4)),
                         random_len_code(random, options.max_len_code)};
        else
            symbol = ShortRep{};
        // Keeps position, state and reps current, which later literals and distances are drawn
        // from.
        t.apply(symbol);
        symbols.push_back(symbol);
    }
    if (options.end_marker)
        symbols.push_back(EndMarker{});
    return symbols;
}

}  // namespace composer
