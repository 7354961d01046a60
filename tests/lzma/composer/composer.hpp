// Symbol-level LZMA stream composer for the decoder's tests: a range encoder
// over the decoder's probability model that turns a list of symbols into an
// LZMA-alone stream and tells what a correct decoder makes of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace composer {

constexpr std::size_t header_size = 13;
constexpr std::uint32_t end_marker_distance = 0xFFFFFFFF;
constexpr std::uint32_t max_len_code = 271;

struct Literal {
    std::uint8_t byte;
    bool operator==(const Literal&) const = default;
};
struct Match {  // a new match; length = len_code + 2
    std::uint32_t distance;
    std::uint32_t len_code;
    bool operator==(const Match&) const = default;
};
struct Rep {  // a repeated match with rep0..rep3
    unsigned index;
    std::uint32_t len_code;
    bool operator==(const Rep&) const = default;
};
struct ShortRep {  // one byte repeated from rep0
    bool operator==(const ShortRep&) const = default;
};
struct EndMarker {  // a new match with distance 0xFFFFFFFF and len_code 0
    bool operator==(const EndMarker&) const = default;
};
using Symbol = std::variant<Literal, Match, Rep, ShortRep, EndMarker>;

struct Options {
    // Decoded size in the header; default: the bytes the symbols produce up to
    // the first end marker, counting every symbol at its full length.
    std::optional<std::uint32_t> kernel_size;
    std::uint32_t dict_size = 1u << 23;
    std::uint8_t first_body_byte = 0;  // the body's first byte, which decoders ignore
    bool keep_cells = false;           // fill Composed::cells
};

struct Composed {
    std::vector<std::uint8_t> stream;  // header and body, the range coder flushed
    // What a correct decoder writes, or nullopt when it must end in a data error.
    std::optional<std::vector<std::uint8_t>> expected;
    std::uint32_t kernel_size;
    // Body bytes that decoding needs: those the decoder reads plus, when it
    // ends with range below 2^24, the one byte its final check wants to exist.
    // Cut to this length the body decodes the same; one byte shorter it fails.
    // For a data error: the bytes read up to the failing check.
    std::size_t needed_body_bytes;
    // Whether the last of those bytes is only required to exist, never read.
    bool final_byte_unread;
    // Symbols the decoder takes before it stops (end marker and failing one included).
    std::size_t symbols_read;
    // With Options::keep_cells: the probability cells (1846 + (768 << (lc + lp))
    // of them) as a correct decoder leaves its work area when it stops, also on
    // a data error, which comes only after all bits of the failing symbol.
    std::optional<std::vector<std::uint16_t>> cells;
};

// Every symbol is encoded, also those after the point where decoding stops
// (kernel_size reached, end marker, data error); they are never read.
// Throws std::invalid_argument for lc > 8, lp > 4, pb > 4, a len_code above
// 271, a rep index above 3, or a kernel_size that the symbols cannot reach
// before they run out (the outcome would depend on the flush bytes).
Composed compose(unsigned lc, unsigned lp, unsigned pb, std::span<const Symbol> symbols,
                 const Options& options = {});

struct RandomOptions {
    // Stop generating once the output has reached this many bytes.
    std::size_t max_output = std::size_t{1} << 20;
    std::uint32_t max_len_code = composer::max_len_code;
    bool end_marker = false;  // append an end marker
};

// A reproducible list of valid symbols (same seed, same list on every host):
// literals (also against the match byte: equal, or differing from a chosen
// bit on), new matches of every distance slot the output size allows, with
// all three length ranges, repeated matches of all four reps, short repeats.
// The first symbol is a literal; every distance is shorter than the output
// before it, so the list decodes without error.
std::vector<Symbol> random_symbols(std::uint64_t seed, std::size_t count,
                                   const RandomOptions& options = {});

// The decoded length the symbols give, counting each at its full length, up
// to the first end marker; what compose() writes into the header by default.
std::uint64_t nominal_size(std::span<const Symbol> symbols);

}  // namespace composer
