// Shared checks of the decoder tests: a composed stream decoded in the board
// and held to the composer's verdict, bytes and cells.

#include "decode_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace lzma_test {

// Composes streams with their expected probability cells kept, then runs them on the board and
// compares the outcome. The output region is filled with a marker byte before the stream is loaded
// and decoded, so that stray writes show up afterwards, and the cells are compared last.
composer::Composed compose_with_cells(unsigned lc, unsigned lp, unsigned pb,
                                      std::span<const composer::Symbol> symbols,
                                      composer::Options options)
{
    options.keep_cells = true;
    return composer::compose(lc, lp, pb, symbols, options);
}

void expect_decodes_as_composed(DecoderBoard& d, const composer::Composed& c,
                                std::size_t written_on_error)
{
    // The 64 extra bytes catch a decoder that writes past kernel_size.
    const std::size_t guarded = std::size_t{c.kernel_size} + 64;
    d.b().fill(output_address, guarded, untouched);
    d.load(c.stream);
    const Decoded r = d.decode(insn_bound(c.kernel_size, c.stream.size()));

    std::size_t written = written_on_error;
    if (c.expected) {
        ASSERT_TRUE(r.succeeded()) << r.describe();
        written = c.expected->size();
        EXPECT_EQ(d.output(written), *c.expected);
    } else {
        ASSERT_TRUE(r.data_error()) << r.describe();
    }
    // After a data error the bytes before this point are not compared; only the rest must still
    // hold the marker.
    const Bytes rest = d.b().read(output_address + static_cast<Word>(written), guarded - written);
    EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == untouched; }))
        << "bytes changed past the first " << written;

    if (c.cells) {
        const auto got = d.cells(c.cells->size());
        const auto first_diff =
            std::mismatch(got.begin(), got.end(), c.cells->begin(),
                          [](std::uint32_t a, std::uint16_t b) { return a == b; });
        // The message is evaluated only on failure, when both iterators point at a real cell.
        EXPECT_TRUE(first_diff.first == got.end())
            << "cell " << (first_diff.first - got.begin()) << " is " << *first_diff.first
            << ", expected " << *first_diff.second;
    }
}

}  // namespace lzma_test
