// The composer checked on its own: its streams decoded by liblzma where
// liblzma can, and by the reference decoder everywhere else.

#include "composer.hpp"
#include "lzma_alone.hpp"
#include "reference_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <numeric>
#include <stdexcept>
#include <string>

namespace {

using namespace composer;
using Bytes = std::vector<std::uint8_t>;

// Initialised by position throughout the tables, so {3, 0, 2} means lc 3, lp 0, pb 2; reordering
// the fields would silently change every row.
struct Properties {
    unsigned lc, lp, pb;
};

std::string describe(const Properties& p)
{
    return "lc " + std::to_string(p.lc) + " lp " + std::to_string(p.lp) + " pb " +
           std::to_string(p.pb);
}

// liblzma accepts lc and lp only while their sum is at most 4, whatever pb is: {1, 2, 2} gives 3
// and passes, {8, 4, 4} gives 12 and is left to the reference decoder.
bool liblzma_takes(const Properties& p) { return p.lc + p.lp <= 4; }

// A Match with the marker distance counts too, whatever its length, because the stream codes it
// like an EndMarker. The whole list is searched, regardless of any kernel_size that would stop
// decoding earlier.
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
    // Only std::runtime_error counts as a verdict on the stream. Another exception type, such as
    // std::invalid_argument, passes through and fails the test instead of looking like an expected
    // data error.
    try {
        return lzma_alone::decode(stream, end_marker);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// The header stays whole, so the size it announces is unchanged and only the supply of body bytes
// shrinks. body_bytes must not exceed the body, or the end iterator would run past the vector;
// expect_minimal_body asserts this before calling.
Bytes cut_body(const Bytes& stream, std::size_t body_bytes)
{
    const auto end = static_cast<std::ptrdiff_t>(header_size + body_bytes);
    return Bytes(stream.begin(), stream.begin() + end);
}

// Models what an overlapping match writes: "abc" repeated to 100 bytes ends in 'a', since 99 % 3
// is 0. The pattern may be empty only when size is 0, because of the modulo.
Bytes repeat(const Bytes& pattern, std::size_t size)
{
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = pattern[i % pattern.size()];
    return out;
}

// Counts up from 0 and would wrap to 0 after 255; the 192 bytes used below stay distinct, so a
// copy from a wrong distance shows.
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

// The left operand is taken by value and extended, so the caller's list is untouched. The right
// side has to be spelled std::vector<Symbol>{...} at each use, because a bare braced list cannot
// be an operand of +.
std::vector<Symbol> operator+(std::vector<Symbol> a, const std::vector<Symbol>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Cut to exactly the needed bytes the body decodes the same; one byte shorter
// it fails. Also the reference's own count of what it read agrees.
void expect_minimal_body(const Composed& c)
{
    // A failed ASSERT returns from this helper only; the calling test carries on. Streams that end
    // in a data error do not belong here, as they have no output to compare.
    ASSERT_TRUE(c.expected);
    ASSERT_LE(c.needed_body_bytes, c.stream.size() - header_size);
    const reference::Outcome exact = reference::decode(cut_body(c.stream, c.needed_body_bytes));
    EXPECT_EQ(exact.output, c.expected);
    // The reference counts bytes it really read, while needed_body_bytes also includes a last byte
    // that merely has to exist. With 50 needed and final_byte_unread set, it must report 49.
    EXPECT_EQ(exact.body_bytes_read + (c.final_byte_unread ? 1 : 0), c.needed_body_bytes);
    EXPECT_EQ(exact.range_below_top(), c.final_byte_unread);
    // One byte less must fail even when the missing byte is never read, which proves that the
    // final check is counted.
    const reference::Outcome shorter =
        reference::decode(cut_body(c.stream, c.needed_body_bytes - 1));
    EXPECT_FALSE(shorter.output);
}

// The first five rows satisfy lc + lp <= 4 and also go through liblzma; the last two, with sums 12
// and 8, are checked by the composer and the reference alone.
const Properties crafted_properties[] = {{0, 0, 0}, {3, 0, 2}, {1, 2, 2}, {0, 4, 4},
                                         {4, 0, 1}, {8, 4, 4}, {5, 3, 0}};

struct Crafted {
    const char* name;
    std::vector<Symbol> symbols;
    // Empty leaves the header size to compose(), which counts a failing symbol at its full length
    // too. The decoder therefore still has bytes to produce when it gets to that symbol and cannot
    // stop before the error.
    std::optional<std::uint32_t> kernel_size;
    // An empty Bytes{} is not the same as nullopt: it means decoding succeeds with no output, as
    // when an end marker comes first.
    std::optional<Bytes> expected;  // nullopt: data error
    // liblzma's decoder gives the same verdict: no cut inside a match and
    // nothing read beyond the size but an end marker right at it.
    bool liblzma;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// a dump of the object.
void PrintTo(const Crafted& c, std::ostream* os) { *os << c.name; }

// These vectors must stay above the table: objects in one source file are initialised in order of
// definition, and the rows read them while being built.
const Bytes x{'x'};
const Bytes ab{'a', 'b'};
const Bytes abc{'a', 'b', 'c'};

// Distances count from 0, so Match{1, 0} after "ab" reaches two bytes back and gives "abab", while
// distance 2 would need three bytes of output. Reps start at 0, hence rep3 works after a single
// literal. Slot 14 covers 128 to 191; 191 has all its low bits set and copies from byte 0 once 192
// bytes exist. In the rep1 row the matches leave rep0 = 0 and rep1 = 3, so Rep{1, 0} reaches four
// bytes back from "abcdabbb" and adds "ab".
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

class ComposerCrafted : public testing::TestWithParam<Crafted> {};

// The composer's prediction and both decoders are each held against the table's own bytes, so a
// mistake shared by the composer and the reference still shows.
TEST_P(ComposerCrafted, ExpectedOutputHoldsForTheComposerTheReferenceAndLiblzma)
{
    const Crafted& c = GetParam();
    for (const Properties& p : crafted_properties) {
        SCOPED_TRACE(describe(p));
        Options options;
        options.kernel_size = c.kernel_size;
        // Without this, composed.cells stays empty and the assertion below fails.
        options.keep_cells = true;
        const Composed composed = compose(p.lc, p.lp, p.pb, c.symbols, options);
        EXPECT_EQ(composed.expected, c.expected);
        const reference::Outcome decoded = reference::decode(composed.stream);
        EXPECT_EQ(decoded.output, c.expected);
        ASSERT_TRUE(composed.cells);
        // The four-iterator form also compares lengths, so a different number of cells is a
        // mismatch. This runs for data errors too, where the cells must include the updates made
        // by the failing symbol.
        EXPECT_TRUE(std::equal(decoded.cells.begin(), decoded.cells.end(), composed.cells->begin(),
                               composed.cells->end()));
        if (c.expected) {
            expect_minimal_body(composed);
        }
        // Both conditions are needed: the row must be one where liblzma agrees with the expected
        // outcome, and the properties must be ones it accepts.
        if (c.liblzma && liblzma_takes(p)) {
            EXPECT_EQ(liblzma_decode(composed.stream, has_end_marker(c.symbols)), c.expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ComposerCrafted, testing::ValuesIn(crafted),
                         [](const testing::TestParamInfo<Crafted>& info) {
                             std::string name = info.param.name;
                             // GoogleTest allows only letters, digits and underscores in test
                             // names, so "slot 14 all ones" becomes slot_14_all_ones. Names must
                             // still differ after the replacement.
                             const auto odd = [](char ch) {
                                 // std::isalnum is undefined for negative values, which a plain
                                 // char can hold, hence the cast.
                                 return !std::isalnum(static_cast<unsigned char>(ch));
                             };
                             std::replace_if(name.begin(), name.end(), odd, '_');
                             return name;
                         });

namespace {

// Yields 5 * 5 * 9 = 225 combinations, every one that compose() accepts.
std::vector<Properties> all_properties()
{
    std::vector<Properties> out;
    for (unsigned pb = 0; pb <= 4; ++pb)
        for (unsigned lp = 0; lp <= 4; ++lp)
            for (unsigned lc = 0; lc <= 8; ++lc)
                out.push_back({lc, lp, pb});
    return out;
}

// The first part is the properties byte, at most 224, so steps of 1000 keep the seeds of different
// n apart: lc 3, lp 0, pb 2 with n = 3 gives 93 + 3000 = 3093.
std::uint64_t seed_of(const Properties& p, unsigned n)
{
    return (p.pb * 5 + p.lp) * 9 + p.lc + 1000 * n;
}

}  // namespace

// Random lists, with and without an end marker at the size, decode in liblzma
// to exactly the composer's expected bytes, for every lc/lp/pb liblzma takes.
TEST(ComposerRandomStreams, LiblzmaDecodesTheExpectedBytes)
{
    // Counted so that a filter that skips too much cannot let the test pass without work.
    int checked = 0;
    for (const Properties& p : all_properties()) {
        if (!liblzma_takes(p))
            continue;
        for (unsigned n = 0; n < 4; ++n) {
            RandomOptions options;
            // n = 1 and n = 3 get the marker. The default header size counts up to it, so it sits
            // right at the size, where liblzma has to be told to expect it.
            options.end_marker = n % 2 == 1;
            const auto symbols = random_symbols(seed_of(p, n), 600, options);
            const Composed c = compose(p.lc, p.lp, p.pb, symbols);
            SCOPED_TRACE(describe(p) + " seed " + std::to_string(seed_of(p, n)));
            ASSERT_TRUE(c.expected);
            EXPECT_EQ(c.expected->size(), nominal_size(symbols));
            EXPECT_EQ(liblzma_decode(c.stream, options.end_marker), c.expected);
            ++checked;
        }
    }
    // lc + lp <= 4 leaves 5 + 4 + 3 + 2 + 1 = 15 pairs, times five values of pb, times four lists
    // each.
    EXPECT_EQ(checked, 75 * 4);
}

// Long lists reach the far distance slots, with up to 18 direct bits.
TEST(ComposerRandomStreams, LiblzmaDecodesLongStreamsWithFarDistances)
{
    for (const Properties& p : {Properties{1, 2, 2}, Properties{0, 4, 0}, Properties{4, 0, 4}}) {
        RandomOptions options;
        // 6 MiB of output stays below the default dict_size of 8 MiB, so no distance reaches
        // beyond the dictionary announced in the header.
        options.max_output = 6u << 20;
        const auto symbols = random_symbols(seed_of(p, 7), 1'000'000, options);
        const Composed c = compose(p.lc, p.lp, p.pb, symbols);
        SCOPED_TRACE(describe(p));
        ASSERT_TRUE(c.expected);
        // Shows that the output limit ended the list and not the symbol count, so far distances
        // were really possible. The last symbol may overshoot the limit, hence "at least".
        EXPECT_GE(c.expected->size(), options.max_output);
        EXPECT_EQ(liblzma_decode(c.stream, false), c.expected);
    }
}

// Where liblzma refuses the properties the reference decoder checks the range
// coding of all 225 combinations, and that the body is exactly as long as
// decoding needs, with and without a last byte that only the final check wants.
TEST(ComposerRandomStreams, EveryPropertiesByteRoundTripsThroughTheReference)
{
    // Indexed by the bool: [0] counts streams whose last needed byte is read, [1] those where it
    // only has to exist.
    std::array<int, 2> final_byte_unread{};
    for (const Properties& p : all_properties()) {
        const auto symbols = random_symbols(seed_of(p, 3), 300);
        const Composed c = compose(p.lc, p.lp, p.pb, symbols);
        SCOPED_TRACE(describe(p));
        EXPECT_EQ(c.stream[0], (p.pb * 5 + p.lp) * 9 + p.lc);
        // The decoder takes every symbol here, so no body byte may be left over.
        EXPECT_EQ(c.needed_body_bytes, c.stream.size() - header_size);
        expect_minimal_body(c);
        ++final_byte_unread[c.final_byte_unread];
    }
    // Both endings must turn up often among the 225 streams, otherwise one side of
    // expect_minimal_body would go untested.
    EXPECT_GT(final_byte_unread[0], 20);
    EXPECT_GT(final_byte_unread[1], 20);
}

// A stream with symbols past the size needs only the bytes up to the size.
TEST(ComposerRandomStreams, SymbolsPastTheSizeAreNotNeeded)
{
    const auto symbols = random_symbols(11, 2000);
    // The full output serves as the model: a smaller header size must give exactly a prefix of it,
    // even when the cut falls inside a match.
    const Bytes full = *compose(3, 0, 2, symbols).expected;
    for (std::uint32_t size : {1u, 77u, static_cast<std::uint32_t>(full.size() / 2)}) {
        Options options;
        options.kernel_size = size;
        const Composed c = compose(3, 0, 2, symbols, options);
        SCOPED_TRACE(size);
        ASSERT_TRUE(c.expected);
        EXPECT_EQ(*c.expected, Bytes(full.begin(), full.begin() + size));
        EXPECT_LT(c.needed_body_bytes, c.stream.size() - header_size);
        // At most half of the output is asked for, so the decoder must stop before the list ends.
        EXPECT_LT(c.symbols_read, symbols.size());
        expect_minimal_body(c);
    }
}

TEST(ComposerStream, HeaderCarriesPropertiesDictionaryAndSize)
{
    Options options;
    options.dict_size = 0x00800000;
    options.kernel_size = 0xF30521;  // never reached: the end marker comes first
    const Composed c = compose(1, 2, 2, std::vector<Symbol>{Literal{1}, EndMarker{}}, options);
    const Bytes header(c.stream.begin(), c.stream.begin() + header_size);
    // The properties byte is (2 * 5 + 2) * 9 + 1 = 109 = 0x6D. Four dictionary bytes and eight
    // size bytes follow, lowest first, so 0xF30521 appears as 21 05 F3 and five zeros.
    EXPECT_EQ(header, (Bytes{0x6D, 0x00, 0x00, 0x80, 0x00, 0x21, 0x05, 0xF3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(c.kernel_size, 0xF30521u);
    EXPECT_EQ(c.stream[header_size], 0);
}

TEST(ComposerStream, FirstBodyByteChangesNothingElse)
{
    const auto symbols = random_symbols(5, 200);
    const Composed plain = compose(8, 4, 4, symbols);
    Options options;
    options.first_body_byte = 0xA5;
    const Composed marked = compose(8, 4, 4, symbols, options);
    EXPECT_EQ(marked.stream[header_size], 0xA5);
    // Putting the one byte back and comparing whole streams proves that the range coder's bytes do
    // not depend on it.
    Bytes restored = marked.stream;
    restored[header_size] = 0;
    EXPECT_EQ(restored, plain.stream);
    EXPECT_EQ(reference::decode(marked.stream).output, plain.expected);
}

// The cells a decoder leaves: a plain literal 0x41 first, then against match
// byte 0x41 the literal 0xC1, whose first bit already differs: cell 0x101 of
// the coder for that bit, the plain cells for the other seven.
TEST(ComposerStream, CellsOfAMatchedLiteralThatDiffersAtOnce)
{
    Options options;
    options.keep_cells = true;
    const Composed c =
        compose(0, 0, 0, std::vector<Symbol>{Literal{0x41}, ShortRep{}, Literal{0xC1}}, options);
    ASSERT_TRUE(c.cells);
    // Each cell starts at 1024, half of 2048. A 0 bit adds (2048 - 1024) >> 5 = 32, giving 1056; a
    // 1 bit takes off 1024 >> 5 = 32, giving 992. The two lambdas therefore fit only cells used
    // exactly once.
    std::vector<std::uint16_t> expected(1846 + 768, 1024);
    const auto zero = [&](std::size_t cell) { expected[cell] = 1056; };
    const auto one = [&](std::size_t cell) { expected[cell] = 992; };
    const std::size_t f = 1846;
    // This cell is used twice: the literal's 0 bit lifts it to 1056, then the short repeat's 1 bit
    // takes off 33, leaving 1023.
    expected[0] = 1056 - (1056 >> 5);  // IsMatch, state 0: the literal, then the short repeat
    // The index starts at 1 and becomes 2 * m + bit after each bit. 0x41 is 01000001, so it visits
    // 1, 2, 5, 10, 20, 40, 80, 160, with 1 bits at 2 and 160.
    for (std::size_t m : {1, 5, 10, 20, 40, 80})  // 0x41 plainly: its zero bits, its one bits
        zero(f + m);
    one(f + 2);
    one(f + 160);
    one(192);        // IsRep, state 0
    zero(204);       // IsRepG0, state 0
    zero(240);       // IsRep0Long, state 0
    zero(16 * 9);    // IsMatch, state 9: literal
    // While the literal agrees with the match byte, the cell is 0x100 * (1 + match bit) + m; here
    // the match bit is 0 and m is 1. The first bit differs, so the remaining seven use the plain
    // cells from m = 3.
    one(f + 0x101);  // bit 7: 1 against 0
    for (std::size_t m : {3, 224})
        one(f + m);
    for (std::size_t m : {7, 14, 28, 56, 112})
        zero(f + m);
    EXPECT_EQ(*c.cells, expected);
}

TEST(ComposerStream, EmptySizeNeedsOnlyTheFiveStartBytes)
{
    const Composed c = compose(0, 0, 0, std::vector<Symbol>{});
    EXPECT_EQ(c.expected, Bytes{});
    // The start takes the ignored first byte and four code bytes. The range is then still at its
    // full initial value, so the final check wants no further byte.
    EXPECT_EQ(c.needed_body_bytes, 5u);
    EXPECT_FALSE(c.final_byte_unread);
    expect_minimal_body(c);
}

namespace {

struct Refused {
    const char* name;
    Properties properties;
    std::vector<Symbol> symbols;
    std::optional<std::uint32_t> kernel_size;
};

void PrintTo(const Refused& r, std::ostream* os) { *os << r.name; }

}  // namespace

class ComposerRefuses : public testing::TestWithParam<Refused> {};

TEST_P(ComposerRefuses, WithInvalidArgument)
{
    const Refused& r = GetParam();
    Options options;
    options.kernel_size = r.kernel_size;
    EXPECT_THROW(compose(r.properties.lc, r.properties.lp, r.properties.pb, r.symbols, options),
                 std::invalid_argument);
}

// Each row breaks one rule and keeps the rest valid. 272 is one above max_len_code, and in the
// last row a literal and a short repeat give only 2 bytes against a size of 3.
INSTANTIATE_TEST_SUITE_P(
    Table, ComposerRefuses,
    testing::Values(Refused{"lc_9", {9, 0, 0}, {Literal{1}}, {}},
                    Refused{"lp_5", {0, 5, 0}, {Literal{1}}, {}},
                    Refused{"pb_5", {0, 0, 5}, {Literal{1}}, {}},
                    Refused{"match_len_code_272", {3, 0, 2}, {Literal{1}, Match{0, 272}}, {}},
                    Refused{"rep_len_code_272", {3, 0, 2}, {Literal{1}, Rep{0, 272}}, {}},
                    Refused{"rep_index_4", {3, 0, 2}, {Literal{1}, Rep{4, 0}}, {}},
                    Refused{"size_beyond_the_symbols", {3, 0, 2}, {Literal{1}, ShortRep{}}, 3}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

TEST(ComposerRandomSymbols, SameSeedSameListOtherSeedOtherList)
{
    EXPECT_EQ(random_symbols(42, 500), random_symbols(42, 500));
    EXPECT_NE(random_symbols(42, 500), random_symbols(43, 500));
}

TEST(ComposerRandomSymbols, HonourCountOutputLimitLengthLimitAndEndMarker)
{
    // 37 symbols of at most 273 bytes stay far below the default output limit, so the count alone
    // ends the list.
    EXPECT_EQ(random_symbols(1, 37).size(), 37u);
    RandomOptions limited;
    limited.max_output = 1000;
    limited.max_len_code = 5;
    limited.end_marker = true;
    const auto symbols = random_symbols(1, 100'000, limited);
    ASSERT_FALSE(symbols.empty());
    EXPECT_EQ(symbols.back(), Symbol{EndMarker{}});
    const auto size = nominal_size(symbols);
    EXPECT_GE(size, 1000u);
    // The last symbol starts at 999 bytes or fewer and adds at most 5 + 2 = 7, so the size is at
    // most 1006. The end marker adds nothing.
    EXPECT_LT(size, 1000u + 7);
    for (const Symbol& s : symbols) {
        if (const auto* m = std::get_if<Match>(&s)) {
            EXPECT_LE(m->len_code, 5u);
        }
        if (const auto* r = std::get_if<Rep>(&s)) {
            EXPECT_LE(r->len_code, 5u);
        }
    }
}

// The lists exercise every kind of decision the decoder takes.
TEST(ComposerRandomSymbols, CoverEveryKindOfSymbol)
{
    const auto symbols = random_symbols(9, 20'000);
    ASSERT_TRUE(std::holds_alternative<Literal>(symbols.front()));
    std::array<int, 4> reps{};
    std::array<int, 3> len_ranges{};
    int plain_literals = 0, matched_literals = 0, short_reps = 0;
    int near_slots = 0, tree_slots = 0, direct_slots = 0;
    bool after_match = false;
    const auto count_len = [&](std::uint32_t len_code) {
        // The boundaries are those of the length coder's three trees: codes 0 to 7, 8 to 15, and
        // 16 to 271.
        ++len_ranges[len_code < 8 ? 0 : len_code < 16 ? 1 : 2];
    };
    for (const Symbol& s : symbols) {
        if (std::holds_alternative<Literal>(s)) {
            ++(after_match ? matched_literals : plain_literals);
        } else if (const auto* m = std::get_if<Match>(&s)) {
            // Distances below 4 are given by their slot alone, those up to 127 add bits from
            // probability trees, and from 128 on direct bits come in as well.
            ++(m->distance < 4 ? near_slots : m->distance < 128 ? tree_slots : direct_slots);
            count_len(m->len_code);
        } else if (const auto* r = std::get_if<Rep>(&s)) {
            ++reps.at(r->index);
            count_len(r->len_code);
        } else if (std::holds_alternative<ShortRep>(s)) {
            ++short_reps;
        }
        // A literal is coded against the match byte exactly when the symbol before it was not a
        // literal, so this must be updated after the symbol has been counted.
        after_match = !std::holds_alternative<Literal>(s);
    }
    for (int n : reps)
        EXPECT_GT(n, 100);
    for (int n : len_ranges)
        EXPECT_GT(n, 100);
    EXPECT_GT(plain_literals, 100);
    EXPECT_GT(matched_literals, 100);
    EXPECT_GT(short_reps, 100);
    EXPECT_GT(near_slots, 50);
    EXPECT_GT(tree_slots, 50);
    EXPECT_GT(direct_slots, 100);
}

namespace {

struct HeaderCase {
    const char* name;
    std::uint8_t properties;
    std::uint32_t size_low;
    reference::Header verdict;
};

void PrintTo(const HeaderCase& h, std::ostream* os) { *os << h.name; }

// Dictionary bytes and the size's high half all `other`.
Bytes header_of(const HeaderCase& h, std::uint8_t other)
{
    // Everything is filled with `other` first; then only byte 0 and the low half of the size,
    // bytes 5 to 8, are overwritten, lowest byte first.
    Bytes s(header_size, other);
    s[0] = h.properties;
    for (int i = 0; i < 4; ++i)
        s[5 + i] = static_cast<std::uint8_t>(h.size_low >> (8 * i));
    return s;
}

// The largest accepted size, 0x017A0000; the table tests this value and the one above it.
constexpr std::uint32_t kernel_region = 0x81800000 - 0x80060000;

}  // namespace

class ReferenceHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(ReferenceHeader, VerdictIgnoresDictionaryAndHighHalf)
{
    const HeaderCase& h = GetParam();
    for (std::uint8_t other : {0x00, 0xFF}) {
        // Cast to int so that the trace shows a number and not a raw character.
        SCOPED_TRACE(int(other));
        Bytes stream = header_of(h, other);
        EXPECT_EQ(reference::check_header(stream), h.verdict);
        stream.insert(stream.end(), 20, 0x5A);  // the body never matters
        EXPECT_EQ(reference::check_header(stream), h.verdict);
    }
}

// 224 = (4 * 5 + 4) * 9 + 8 is the highest valid properties byte. The properties_before_size row
// breaks both rules and fixes the order: the properties are judged first.
INSTANTIATE_TEST_SUITE_P(
    Table, ReferenceHeader,
    testing::Values(HeaderCase{"smallest", 0, 1, reference::Header::accepted},
                    HeaderCase{"properties_224", 224, 1, reference::Header::accepted},
                    HeaderCase{"properties_225", 225, 1, reference::Header::properties_refused},
                    HeaderCase{"properties_255", 255, 1, reference::Header::properties_refused},
                    HeaderCase{"properties_before_size", 225, 0, reference::Header::properties_refused},
                    HeaderCase{"size_0", 0x5D, 0, reference::Header::size_refused},
                    HeaderCase{"size_of_the_region", 0x5D, kernel_region, reference::Header::accepted},
                    HeaderCase{"size_past_the_region", 0x5D, kernel_region + 1,
                               reference::Header::size_refused},
                    HeaderCase{"size_top_bit", 0x5D, 0x80000000, reference::Header::size_refused},
                    HeaderCase{"size_all_ones", 0x5D, 0xFFFFFFFF, reference::Header::size_refused}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(ReferenceHeaderShort, TwelveBytesAreRefusedWithInvalidArgument)
{
    EXPECT_THROW(reference::check_header(Bytes(header_size - 1, 0)), std::invalid_argument);
}

namespace {

struct Written {
    const char* name;
    std::vector<Symbol> symbols;
    std::optional<std::uint32_t> kernel_size;
    bool decodes;
    // Checked apart from the output because a data error yields no output, yet the bytes written
    // before it still count.
    std::size_t bytes_written;
};

void PrintTo(const Written& w, std::ostream* os) { *os << w.name; }

const Bytes abc_bytes{'a', 'b', 'c'};

}  // namespace

class ReferenceWritten : public testing::TestWithParam<Written> {};

// What the decoder has written when it stops, also on a data error: every
// byte up to the failing symbol, none of it.
TEST_P(ReferenceWritten, CountsTheBytesUpToTheStop)
{
    const Written& w = GetParam();
    Options options;
    options.kernel_size = w.kernel_size;
    const reference::Outcome got = reference::decode(compose(3, 0, 2, w.symbols, options).stream);
    EXPECT_EQ(got.output.has_value(), w.decodes);
    EXPECT_EQ(got.bytes_written, w.bytes_written);
}

// The cut match writes 97 of its 273 bytes after "abc". Distance 4 after "abcd" would need five
// bytes, so the count stays at 4 and nothing of the match is written.
INSTANTIATE_TEST_SUITE_P(
    Table, ReferenceWritten,
    testing::Values(
        Written{"three_literals", literals(abc_bytes), {}, true, 3},
        Written{"match_cut_at_the_size", literals(abc_bytes) + std::vector<Symbol>{Match{2, 271}}, 100,
                true, 100},
        Written{"end_marker_before_the_size", literals(abc_bytes) + std::vector<Symbol>{EndMarker{}},
                10, true, 3},
        Written{"short_repeat_first", {ShortRep{}}, {}, false, 0},
        Written{"distance_past_the_output",
                literals(abc_bytes) + std::vector<Symbol>{Literal{'d'}, Match{4, 0}}, {}, false, 4},
        Written{"slot_63_with_a_zero_bit",
                literals(abc_bytes) + std::vector<Symbol>{Match{0xFFFFFFFE, 0}}, {}, false, 3}),
    [](const testing::TestParamInfo<Written>& info) { return std::string(info.param.name); });
