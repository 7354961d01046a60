// A plain host decoder with the loader's reading rules (lazy normalisation,
// the final check, the data-error conditions) and its header rules, to check
// the composer where liblzma cannot (lc + lp above 4, cuts, end markers,
// minimal bodies) and to predict the loader's verdict on mutated streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace reference {

struct Outcome {
    std::optional<std::vector<std::uint8_t>> output;  // nullopt: data error
    std::size_t bytes_written;  // output bytes written when decoding ended or failed
    std::size_t body_bytes_read;
    std::uint32_t range;  // the range coder's range when decoding ended or failed
    std::vector<std::uint32_t> cells;  // the probability cells at that moment

    bool range_below_top() const { return range < (1u << 24); }
};

// The largest size the loader takes: the kernel region from 0x80060000 up to
// its own link address, 0x81800000.
constexpr std::uint32_t max_kernel_size = 0x017A0000;

enum class Header { accepted, properties_refused, size_refused };

// The loader's verdict on the 13-byte header, before any body byte is read:
// a properties byte of 225 or more is refused first, then a size (its low
// half) of 0 or above max_kernel_size, a data error. The dictionary size and
// the size's high half never matter. Throws std::invalid_argument for a
// stream shorter than its header.
Header check_header(std::span<const std::uint8_t> stream);

// The body as the loader decodes it once check_header has accepted the
// header; any size is taken here, 0 included. Throws std::invalid_argument
// for a stream shorter than its header or a properties byte of 225 or more.
Outcome decode(std::span<const std::uint8_t> stream);

}  // namespace reference
