// Streams built symbol by symbol, each for one rule of the decoding loop; the
// expected bytes are stated here and must agree with the composer's.
#include "decode_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace lzma_test;
using namespace composer;

struct Crafted {
    std::string name;
    std::vector<Symbol> symbols;
    std::optional<Bytes> expected;  // nullopt: a data error
    std::optional<std::uint32_t> kernel_size = std::nullopt;
    std::size_t written_on_error = 0;
};

Bytes repeated(const Bytes& pattern, std::size_t size)
{
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = pattern[i % pattern.size()];
    return out;
}

Bytes counting(std::size_t size)
{
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return out;
}

std::vector<Symbol> literals(const Bytes& bytes)
{
    std::vector<Symbol> s;
    for (std::uint8_t b : bytes)
        s.push_back(Literal{b});
    return s;
}

template <typename... More>
std::vector<Symbol> then(std::vector<Symbol> s, More... more)
{
    (s.push_back(Symbol{more}), ...);
    return s;
}

std::vector<Crafted> crafted_cases()
{
    const Bytes ab{0x41, 0x42};
    const Bytes abc{0x41, 0x42, 0x43};
    const Bytes x{0x78};
    const Bytes many = counting(200);
    Bytes slot14 = many;
    // 3 bytes from 192 back, 2 more from the same distance, 2 from 129 back.
    slot14.insert(slot14.end(), {many[8], many[9], many[10], many[11], many[12], many[76], many[77]});
    return {
        {"ShortRepFirst", {ShortRep{}}, std::nullopt},
        {"Rep0First", {Rep{0, 0}}, std::nullopt},
        {"Rep1First", {Rep{1, 3}}, std::nullopt},
        {"Rep2First", {Rep{2, 0}}, std::nullopt},
        {"Rep3First", {Rep{3, 0}}, std::nullopt},
        {"MatchFirst", {Match{0, 0}}, std::nullopt},
        {"FarMatchFirst", {Match{5, 2}}, std::nullopt},
        {"EndMarkerFirst", {EndMarker{}, Literal{1}}, Bytes{}, 16},
        {"Distance1AfterTwoLiterals", then(literals(ab), Match{1, 0}), Bytes{0x41, 0x42, 0x41, 0x42}},
        {"Distance2AfterTwoLiterals", then(literals(ab), Match{2, 0}), std::nullopt, std::nullopt, 2},
        {"ShortRepAfterLiteral", then(literals(x), ShortRep{}), repeated(x, 2)},
        {"Rep0Len3AfterLiteral", then(literals(x), Rep{0, 3}), repeated(x, 6)},
        {"Rep3Len0AfterLiteral", then(literals(x), Rep{3, 0}), repeated(x, 3)},
        {"LongMatchCutAtSize", then(literals(abc), Match{2, 271}), repeated(abc, 100), 100},
        // One byte more than the room left, for a new and for a repeated match.
        {"MatchOverrunsSizeByOne", then(literals(abc), Match{2, 4}), repeated(abc, 8), 8},
        {"RepOverrunsSizeByOne", then(literals(abc), Match{2, 0}, Rep{0, 4}), repeated(abc, 10), 10},
        {"EndMarkerBeforeSize", then(literals(abc), EndMarker{}, Literal{9}), abc, 5},
        {"EndMarkerAtSize", then(literals(abc), EndMarker{}), abc, 3},
        {"EndMarkerAfterSize", then(literals(abc), Match{0, 5}, EndMarker{}), Bytes{0x41, 0x42, 0x43, 0x43}, 4},
        {"Slot14Distances", then(literals(many), Match{191, 1}, Rep{0, 0}, Match{128, 0}), slot14},
        {"Slot63DistanceRefused", then(literals(abc), Match{0xC0000000, 0}), std::nullopt, std::nullopt, 3},
        {"Slot63LargestRefused", then(literals(abc), Match{0xFFFFFFFE, 0}), std::nullopt, std::nullopt, 3},
        // reps after each symbol: 4 1 1 1; 2 4 1 1; 4 2 1 1; 1 4 2 1
        {"RepsRotate", then(literals(Bytes{'a', 'b', 'c', 'd'}), Match{3, 0}, Literal{'x'}, Match{1, 0},
                            Rep{1, 0}, Rep{2, 0}),
         Bytes{'a', 'b', 'c', 'd', 'a', 'b', 'x', 'b', 'x', 'b', 'x', 'x', 'x'}},
    };
}

void PrintTo(const Crafted& c, std::ostream* os) { *os << c.name; }

class CraftedStream : public testing::TestWithParam<Crafted> {};

TEST_P(CraftedStream, DecodesAsStated)
{
    const Crafted& c = GetParam();
    for (const auto& [lc, lp, pb] : {std::array<unsigned, 3>{0, 0, 0}, {3, 0, 2}, {1, 2, 2}, {8, 4, 4}}) {
        SCOPED_TRACE("lc " + std::to_string(lc) + " lp " + std::to_string(lp) + " pb " + std::to_string(pb));
        Options options;
        options.kernel_size = c.kernel_size;
        const Composed composed = compose_with_cells(lc, lp, pb, c.symbols, options);
        ASSERT_EQ(composed.expected, c.expected) << "the composer disagrees with the case";
        static DecoderBoard d;
        expect_decodes_as_composed(d, composed, c.written_on_error);
    }
}

INSTANTIATE_TEST_SUITE_P(Symbols, CraftedStream, testing::ValuesIn(crafted_cases()),
                         [](const auto& info) { return info.param.name; });

// lc 0 and lp 0: one literal coder, whose cells begin at 1846.
constexpr std::size_t coder = 1846;
constexpr std::uint32_t half = 1024;

std::vector<std::uint32_t> cells_after(std::vector<Symbol> symbols)
{
    const Composed c = compose_with_cells(0, 0, 0, symbols);
    static DecoderBoard d;
    expect_decodes_as_composed(d, c);
    return d.cells(c.cells->size());
}

TEST(MatchedLiteral, FirstBitZeroUsesCell101ThenPlainCellsAfterMismatch)
{
    // The byte one back is 0x00; 0x80 differs from it in its first bit.
    const auto cells = cells_after({Literal{0x00}, Match{0, 0}, Literal{0x80}});
    EXPECT_LT(cells[coder + 0x101], half);   // a 1 decoded against match bit 0
    EXPECT_EQ(cells[coder + 0x201], half);
    EXPECT_GT(cells[coder + 3], half);       // then plain cells: m = 3, 6, 12, ...
    EXPECT_GT(cells[coder + 6], half);
    EXPECT_EQ(cells[coder + 0x103], half);   // no matched cell after the mismatch
    EXPECT_EQ(cells[coder + 0x203], half);
}

TEST(MatchedLiteral, FirstBitOneUsesCell201AndStaysMatchedWhileEqual)
{
    // 0x80 against 0x80: every bit equal, all eight in the matched cells.
    const auto cells = cells_after({Literal{0x80}, Match{0, 0}, Literal{0x80}});
    EXPECT_LT(cells[coder + 0x201], half);   // a 1 against match bit 1
    EXPECT_EQ(cells[coder + 0x101], half);
    EXPECT_GT(cells[coder + 0x103], half);   // 0 against 0 at m = 3, 6, ...
    EXPECT_GT(cells[coder + 0x106], half);
    EXPECT_GT(cells[coder + 0x1C0], half);   // the eighth bit, m = 192
    // Only the first literal, decoded plainly, touched plain cells: m = 1, 3, 6, ... 192.
    for (std::size_t m = 1; m < 0x100; ++m) {
        const bool on_path = m == 1 || (m % 3 == 0 && 192 % m == 0 && ((192 / m) & (192 / m - 1)) == 0);
        EXPECT_EQ(cells[coder + m] == half, !on_path) << m;
    }
}

TEST(MatchedLiteral, MismatchAfterEqualBitsSwitchesToPlainCells)
{
    // 0xFF against 0xF0 one back: four equal bits, then a 1 against 0 at m = 0x1F.
    const auto cells = cells_after({Literal{0xF0}, Match{0, 0}, Literal{0xFF}});
    EXPECT_LT(cells[coder + 0x201], half);
    EXPECT_LT(cells[coder + 0x20F], half);  // the fourth 1 against match bit 1, m = 15
    EXPECT_LT(cells[coder + 0x11F], half);  // fifth bit: 1 against match bit 0 at m = 31
    EXPECT_LT(cells[coder + 0x3F], half);   // the rest plain: m = 63, 127, 255
    EXPECT_LT(cells[coder + 0x7F], half);
    EXPECT_LT(cells[coder + 0xFF], half);
}

TEST(FirstBit, AdaptsCellZeroFromHalf)
{
    // bound 0x7FFFFC00 on the first decision; a literal is a 0 there, a match a 1.
    EXPECT_EQ(cells_after({Literal{7}})[0], 1056u);
    const Composed c = compose_with_cells(0, 0, 0, std::vector<Symbol>{Match{0, 0}});
    static DecoderBoard d;
    expect_decodes_as_composed(d, c);
    EXPECT_EQ(d.cells(1)[0], 992u);
}

}  // namespace
