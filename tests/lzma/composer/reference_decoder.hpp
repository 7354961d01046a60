// A plain host decoder with the loader's reading rules (lazy normalisation,
// the final check, the data-error conditions), to check the composer where
// liblzma cannot: lc + lp above 4, cuts, end markers, minimal bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace reference {

struct Outcome {
    std::optional<std::vector<std::uint8_t>> output;  // nullopt: data error
    std::size_t body_bytes_read;
    bool range_below_top;  // when decoding ended or failed
    std::vector<std::uint32_t> cells;  // the probability cells at that moment
};

// Throws std::invalid_argument for a stream shorter than its header or a
// properties byte of 225 or more.
Outcome decode(std::span<const std::uint8_t> stream);

}  // namespace reference
