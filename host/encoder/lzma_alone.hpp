// LZMA-alone streams through liblzma: the build's encoder and the tests' oracle.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lzma_alone {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t header_size = 13;

struct Settings {
    unsigned lc = 1;
    unsigned lp = 2;
    unsigned pb = 2;
    std::uint32_t dict_size = 8u << 20;
    unsigned preset = 9;
    bool extreme = false;
    bool end_marker = false;  // written after the last symbol, the header still carrying the true size
};

constexpr std::uint8_t properties_byte(unsigned lc, unsigned lp, unsigned pb)
{
    return static_cast<std::uint8_t>((pb * 5 + lp) * 9 + lc);
}

// Header and body; the header carries data.size() as the decoded size.
// Throws std::invalid_argument for settings liblzma refuses, std::runtime_error otherwise.
Bytes encode(std::span<const std::uint8_t> data, const Settings& settings);

// Decodes with liblzma, taking the header's size as the true length; an end
// marker is accepted only when allow_end_marker is set. Throws std::runtime_error.
Bytes decode(std::span<const std::uint8_t> stream, bool allow_end_marker = false);

}  // namespace lzma_alone
