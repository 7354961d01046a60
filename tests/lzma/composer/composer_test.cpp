#include "composer.hpp"
#include "lzma_alone.hpp"
#include "reference_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <stdexcept>
#include <string>

namespace {

using namespace composer;
using Bytes = std::vector<std::uint8_t>;

struct Properties {
    unsigned lc, lp, pb;
};

std::string describe(const Properties& p)
{
    return "lc " + std::to_string(p.lc) + " lp " + std::to_string(p.lp) + " pb " +
           std::to_string(p.pb);
}

bool liblzma_takes(const Properties& p) { return p.lc + p.lp <= 4; }

bool has_end_marker(std::span<const Symbol> symbols)
{
    return std::any_of(symbols.begin(), symbols.end(), [](const Symbol& s) {
        const auto* m = std::get_if<Match>(&s);
        return std::holds_alternative<EndMarker>(s) || (m && m->distance == end_marker_distance);
    });
}

// liblzma's verdict: the output, or nullopt when it reports an error.
std::optional<Bytes> liblzma_decode(std::span<const std::uint8_t> stream, bool end_marker)
{
    try {
        return lzma_alone::decode(stream, end_marker);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

Bytes cut_body(const Bytes& stream, std::size_t body_bytes)
{
    return Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(header_size + body_bytes));
}

Bytes repeat(const Bytes& pattern, std::size_t size)
{
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = pattern[i % pattern.size()];
    return out;
}

Bytes iota_bytes(std::size_t size)
{
    Bytes out(size);
    std::iota(out.begin(), out.end(), std::uint8_t{0});
    return out;
}

Bytes join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Symbol> literals(const Bytes& bytes)
{
    std::vector<Symbol> out;
    for (std::uint8_t b : bytes)
        out.push_back(Literal{b});
    return out;
}

std::vector<Symbol> operator+(std::vector<Symbol> a, const std::vector<Symbol>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Cut to exactly the needed bytes the body decodes the same; one byte shorter
// it fails. Also the reference's own count of what it read agrees.
void expect_minimal_body(const Composed& c)
{
    ASSERT_TRUE(c.expected);
    ASSERT_LE(c.needed_body_bytes, c.stream.size() - header_size);
    const reference::Outcome exact = reference::decode(cut_body(c.stream, c.needed_body_bytes));
    EXPECT_EQ(exact.output, c.expected);
    EXPECT_EQ(exact.body_bytes_read + (c.final_byte_unread ? 1 : 0), c.needed_body_bytes);
    EXPECT_EQ(exact.range_below_top, c.final_byte_unread);
    const reference::Outcome shorter =
        reference::decode(cut_body(c.stream, c.needed_body_bytes - 1));
    EXPECT_FALSE(shorter.output);
}

const Properties crafted_properties[] = {{0, 0, 0}, {3, 0, 2}, {1, 2, 2}, {0, 4, 4},
                                         {4, 0, 1}, {8, 4, 4}, {5, 3, 0}};

struct Crafted {
    const char* name;
    std::vector<Symbol> symbols;
    std::optional<std::uint32_t> kernel_size;
    std::optional<Bytes> expected;  // nullopt: data error
    // liblzma's decoder gives the same verdict: no cut inside a match and
    // nothing read beyond the size but an end marker right at it.
    bool liblzma;
};

void PrintTo(const Crafted& c, std::ostream* os) { *os << c.name; }

const Bytes x{'x'};
const Bytes ab{'a', 'b'};
const Bytes abc{'a', 'b', 'c'};

const Crafted crafted[] = {
    {"three literals", literals(abc), {}, abc, true},
    {"distance 1 after two literals", literals(ab) + std::vector<Symbol>{Match{1, 0}}, {},
     Bytes{'a', 'b', 'a', 'b'}, true},
    {"distance 2 after two literals", literals(ab) + std::vector<Symbol>{Match{2, 0}}, {},
     std::nullopt, true},
    {"literal, short repeat", {Literal{'x'}, ShortRep{}}, {}, repeat(x, 2), true},
    {"literal, rep0 len_code 3", {Literal{'x'}, Rep{0, 3}}, {}, repeat(x, 6), true},
    {"literal, rep3 len_code 0", {Literal{'x'}, Rep{3, 0}}, {}, repeat(x, 3), true},
    {"first symbol short repeat", {ShortRep{}}, {}, std::nullopt, true},
    {"first symbol rep0", {Rep{0, 0}}, {}, std::nullopt, true},
    {"first symbol rep1", {Rep{1, 5}}, {}, std::nullopt, true},
    {"first symbol rep2", {Rep{2, 20}}, {}, std::nullopt, true},
    {"first symbol rep3", {Rep{3, 271}}, {}, std::nullopt, true},
    {"first symbol new match", {Match{0, 0}}, {}, std::nullopt, true},
    {"first symbol end marker", {EndMarker{}, Literal{'x'}}, 1, Bytes{}, false},
    {"match cut at kernel_size", literals(abc) + std::vector<Symbol>{Match{2, 271}}, 100,
     repeat(abc, 100), false},
    {"end marker before the size", literals(ab) + std::vector<Symbol>{EndMarker{}}, 10, ab,
     false},
    {"end marker at the size", literals(ab) + std::vector<Symbol>{EndMarker{}}, {}, ab, true},
    {"end marker after the size", literals(ab) + std::vector<Symbol>{EndMarker{}}, 1,
     Bytes{'a'}, false},
    {"end marker as a match of any length",
     literals(ab) + std::vector<Symbol>{Match{end_marker_distance, 200}, Literal{'z'}}, 3, ab,
     false},
    {"symbols after the size stay unread",
     literals(abc) + std::vector<Symbol>{ShortRep{}, Rep{2, 9}}, 3, abc, false},
    {"data error after the size is never reached",
     literals(abc) + std::vector<Symbol>{Match{1000, 0}}, 3, abc, false},
    {"slot 14 all ones", literals(iota_bytes(192)) + std::vector<Symbol>{Match{191, 1}}, {},
     join(iota_bytes(192), Bytes{0, 1, 2}), true},
    {"slot 63 with a zero bit", literals(abc) + std::vector<Symbol>{Match{0xFFFFFFFE, 0}}, {},
     std::nullopt, true},
    {"slot 63 lowest distance", literals(abc) + std::vector<Symbol>{Match{0xC0000000, 0}}, {},
     std::nullopt, true},
    {"rep1 after two matches",
     literals(Bytes{'a', 'b', 'c', 'd'}) + std::vector<Symbol>{Match{3, 0}, Match{0, 0}, Rep{1, 0}},
     {}, Bytes{'a', 'b', 'c', 'd', 'a', 'b', 'b', 'b', 'a', 'b'}, true},
    {"matched literals equal, differing at bit 7 and at bit 0",
     {Literal{0x41}, ShortRep{}, Literal{0x41}, ShortRep{}, Literal{0xC1}, ShortRep{},
      Literal{0xC0}},
     {}, Bytes{0x41, 0x41, 0x41, 0x41, 0xC1, 0xC1, 0xC0}, true},
};

}  // namespace

class CraftedStreams : public testing::TestWithParam<Crafted> {};

TEST_P(CraftedStreams, ExpectedOutputHoldsForTheComposerTheReferenceAndLiblzma)
{
    const Crafted& c = GetParam();
    for (const Properties& p : crafted_properties) {
        SCOPED_TRACE(describe(p));
        Options options;
        options.kernel_size = c.kernel_size;
        const Composed composed = compose(p.lc, p.lp, p.pb, c.symbols, options);
        EXPECT_EQ(composed.expected, c.expected);
        EXPECT_EQ(reference::decode(composed.stream).output, c.expected);
        if (c.expected) {
            expect_minimal_body(composed);
        }
        if (c.liblzma && liblzma_takes(p)) {
            EXPECT_EQ(liblzma_decode(composed.stream, has_end_marker(c.symbols)), c.expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CraftedStreams, testing::ValuesIn(crafted),
                         [](const testing::TestParamInfo<Crafted>& info) {
                             std::string name = info.param.name;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); },
                                 '_');
                             return name;
                         });
