// Input the decoder must refuse or ignore: cut and mutated streams in strict
// mode, each place that ends in a data error, the final check's rule, and the
// bytes it must never read.
#include "decode_check.hpp"
#include "reference_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using namespace lzma_test;
using namespace composer;

constexpr std::size_t header = composer::header_size;

// The count covers body bytes only. The header is kept whole, so the stream still claims its full
// size, and body must not exceed what the stream holds.
Bytes cut_body(const Bytes& stream, std::size_t body)
{
    return Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(header + body));
}

// The size goes into bytes 5 to 8, low byte first: 300 gives 0x2C, 0x01, 0, 0. The other fields
// stay zero.
Bytes header_for(std::uint8_t properties, std::uint32_t size)
{
    Bytes h(header, 0);
    h[0] = properties;
    for (int i = 0; i < 4; ++i)
        h[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return h;
}

// The board's verdict on a stream, held to the reference decoder's: the same
// output, or a data error; never a fault, a stray access or an endless run.
void expect_as_reference(DecoderBoard& d, const Bytes& stream)
{
    // An empty output in the reference's answer means that it refused the stream. Bytes 5 to 8 are
    // read next, so callers have to pass the header complete.
    const reference::Outcome want = reference::decode(stream);
    const Word size = static_cast<Word>(stream[5] | stream[6] << 8 | stream[7] << 16 | stream[8] << 24);
    d.load(stream);
    const Decoded got = d.decode(insn_bound(size, stream.size()));
    if (want.output) {
        ASSERT_TRUE(got.succeeded()) << got.describe();
        ASSERT_TRUE(d.output(want.output->size()) == *want.output);
    } else {
        ASSERT_TRUE(got.data_error()) << got.describe();
    }
    // The cells are compared after a refusal too, so both decoders must have adapted the same
    // probabilities up to the point of the error.
    const auto cells = d.cells(want.cells.size());
    ASSERT_TRUE(cells == want.cells) << "cells differ from the reference's";
}

// The fixed seed gives the same symbols in every run, and the small output keeps it affordable to
// decode the stream again for each cut.
std::vector<Symbol> small_symbols()
{
    RandomOptions o;
    o.max_output = 300;
    return random_symbols(7, 60, o);
}

TEST(CutStream, EveryLengthSucceedsOrFailsAsTheReference)
{
    const Composed c = compose(1, 2, 2, small_symbols());
    DecoderBoard d;
    // The range includes both the empty body and the uncut one.
    for (std::size_t body = 0; body <= c.stream.size() - header; ++body) {
        SCOPED_TRACE("body cut to " + std::to_string(body));
        expect_as_reference(d, cut_body(c.stream, body));
        // An assertion in the helper leaves only the helper, so the loop has to stop itself after
        // the first failure.
        if (HasFatalFailure())
            return;
    }
}

TEST(MutatedStream, BitFlipsChangedBytesAndRandomTails)
{
    const Composed c = compose(3, 0, 2, small_symbols());
    const std::size_t body = c.stream.size() - header;
    // The fixed seed makes a failing mutation number reproducible.
    std::mt19937 rng(2024);
    DecoderBoard d;
    for (int i = 0; i < 600; ++i) {
        Bytes s = c.stream;
        // The position is never inside the header, so properties and claimed size stay valid and
        // only the coded data changes.
        const std::size_t at = header + rng() % body;
        // The three kinds take turns, 200 of each: one flipped bit, one replaced byte, and a
        // random tail from the chosen position to the end.
        switch (i % 3) {
        case 0: s[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        case 1: s[at] = static_cast<std::uint8_t>(rng()); break;
        default:
            for (std::size_t k = at; k < s.size(); ++k)
                s[k] = static_cast<std::uint8_t>(rng());
        }
        SCOPED_TRACE("mutation " + std::to_string(i));
        expect_as_reference(d, s);
        if (HasFatalFailure())
            return;
    }
}

// The five places: the start, a normalisation, a match distance, the one-byte
// repeat at the start, the final check.
TEST(DataErrorPlace, StartWithFewerThanFiveBodyBytesAfterFillingTheWorkArea)
{
    DecoderBoard d;
    // Starting the range decoder takes five bytes, so bodies of 0 to 4 must fail there, before the
    // first symbol.
    for (std::size_t body = 0; body < 5; ++body) {
        Bytes s = header_for(0x5D, 10);
        s.insert(s.end(), body, 0);
        d.b().fill(output_address, 16, untouched);
        // Overwriting the first cell shows that each round fills the work area anew and does not
        // profit from the one before.
        d.b().fill(loader_test::layout().stack_top, 4, 0xEE);
        d.load(s);
        const Decoded r = d.decode(insn_bound(10, s.size()));
        EXPECT_TRUE(r.data_error()) << body << ": " << r.describe();
        // The properties byte 0x5D means lc 3 and lp 0, so there are 1846 + 768 * 8 = 7990 cells.
        const auto cells = d.cells(1846 + (768 << 3));
        EXPECT_TRUE(std::all_of(cells.begin(), cells.end(), [](std::uint32_t c) { return c == 1024; }));
        EXPECT_EQ(d.output(16), Bytes(16, untouched));
        EXPECT_EQ(d.properties().work_area_address, loader_test::layout().stack_top);
    }
}

TEST(DataErrorPlace, NormalisationWhenTheBodyRunsOut)
{
    DecoderBoard d;
    // Six zero bytes hold one literal 0x00; five run out at its eighth bit.
    for (std::uint8_t p : {0x00, 0x5D, 0x6D, 0xE0}) {
        // The properties range from lc 0 with lp 0 up to 0xE0, which is lc 8 with lp 4, so the bit
        // where the input ends must not depend on the size of the tables.
        Bytes s = header_for(p, 1);
        s.insert(s.end(), 6, 0);
        d.load(s);
        const Decoded ok = d.decode(insn_bound(1, s.size()));
        EXPECT_TRUE(ok.succeeded()) << int(p) << ": " << ok.describe();
        EXPECT_EQ(d.output(1), Bytes{0});
        s.pop_back();
        // The successful run left its zero here. Without the refill, the last check could not tell
        // an unwritten byte from an old one.
        d.b().fill(output_address, 1, untouched);
        d.load(s);
        const Decoded cut = d.decode(insn_bound(1, s.size()));
        EXPECT_TRUE(cut.data_error()) << int(p) << ": " << cut.describe();
        EXPECT_EQ(d.output(1), Bytes{untouched});
    }
}

TEST(DataErrorPlace, MatchDistanceAndOneByteRepeatAtStart)
{
    DecoderBoard d;
    // With only two literals decoded, the match reaches back past the start of the output.
    const std::vector<Symbol> too_far{Literal{1}, Literal{2}, Match{2, 0}};
    expect_decodes_as_composed(d, compose_with_cells(0, 0, 0, too_far), 2);
    // Nothing has been written yet, so there is no byte to repeat.
    const std::vector<Symbol> repeat_first{ShortRep{}};
    expect_decodes_as_composed(d, compose_with_cells(0, 0, 0, repeat_first), 0);
}

// The loop ends by the size or on an end marker before it; the final check
// decides the same way after either.
enum class End { size, marker };

const char* end_name(End end) { return end == End::size ? "ends by its size" : "ends on an end marker"; }

// Three small random streams whose decoding ends that way with range below
// 2^24 (the final check needs one byte more than is read) or at 2^24 or above.
std::vector<Composed> streams_ending(End end, bool range_short)
{
    std::vector<Composed> found;
    for (std::uint64_t seed = 1; found.size() < 3 && seed < 200; ++seed) {
        RandomOptions o;
        o.max_output = 500;
        o.end_marker = end == End::marker;
        const auto symbols = random_symbols(seed, 50, o);
        Options options;
        if (end == End::marker)
            options.kernel_size = static_cast<std::uint32_t>(nominal_size(symbols)) + 7;
        Composed c = compose(0, 0, 0, symbols, options);
        if (c.final_byte_unread == range_short)
            found.push_back(std::move(c));
    }
    EXPECT_EQ(found.size(), 3u);
    return found;
}

TEST(DataErrorPlace, FinalCheckWithRangeShortAndNoByteLeft)
{
    DecoderBoard d;
    for (End end : {End::size, End::marker}) {
        SCOPED_TRACE(end_name(end));
        for (const Composed& c : streams_ending(end, true)) {
            const std::size_t written = c.expected->size();
            ASSERT_EQ(written < c.kernel_size, end == End::marker);
            const Bytes exact = cut_body(c.stream, c.needed_body_bytes);
            const Bytes short_by_one = cut_body(c.stream, c.needed_body_bytes - 1);
            d.b().fill(output_address, c.kernel_size, untouched);
            d.load(exact);
            EXPECT_TRUE(d.decode(insn_bound(c.kernel_size, exact.size())).succeeded());
            EXPECT_TRUE(d.output(written) == *c.expected);
            EXPECT_EQ(d.b().read(output_address + static_cast<Word>(written), c.kernel_size - written),
                      Bytes(c.kernel_size - written, untouched))
                << "the bytes past the end marker keep what they held";
            d.b().fill(output_address, c.kernel_size, untouched);
            d.load(short_by_one);
            const Decoded r = d.decode(insn_bound(c.kernel_size, short_by_one.size()));
            EXPECT_TRUE(r.data_error()) << r.describe();
            // Every byte was decoded and written before the check refused the end.
            EXPECT_TRUE(d.output(written) == *c.expected);
        }
    }
}

TEST(FinalCheck, RangeAtTopWithNoByteLeftPasses)
{
    DecoderBoard d;
    for (End end : {End::size, End::marker}) {
        SCOPED_TRACE(end_name(end));
        for (const Composed& c : streams_ending(end, false)) {
            const Bytes exact = cut_body(c.stream, c.needed_body_bytes);
            d.load(exact);
            EXPECT_TRUE(d.decode(insn_bound(c.kernel_size, exact.size())).succeeded());
            d.load(cut_body(c.stream, c.needed_body_bytes - 1));
            EXPECT_TRUE(d.decode(insn_bound(c.kernel_size, exact.size())).data_error());
        }
    }
}

// A stream found by search whose decoding ends with range exactly 2^24, the
// lowest value that needs no further byte.
TEST(FinalCheck, RangeOfExactly2To24WithNoByteLeftPasses)
{
    const std::vector<Symbol> symbols{
        Literal{11}, Literal{27}, Literal{29}, Rep{3, 1}, Rep{0, 20}, Rep{2, 6}, ShortRep{}, Rep{3, 0},
        Literal{143}, ShortRep{}, ShortRep{}, Literal{143}, Match{11, 6}, Literal{106}, Rep{2, 263}};
    const Composed c = compose_with_cells(0, 0, 0, symbols);
    const reference::Outcome premise = reference::decode(c.stream);
    ASSERT_EQ(premise.range, 1u << 24);
    ASSERT_EQ(premise.body_bytes_read, c.stream.size() - header) << "no byte is left";
    DecoderBoard d;
    expect_decodes_as_composed(d, c);
}

TEST(UnneededBytes, AreNeverRead)
{
    for (bool marker : {false, true}) {
        DecoderBoard d;  // a fresh board: a watch stays armed for the board's life
        RandomOptions o;
        o.max_output = 2000;
        o.end_marker = marker;
        auto symbols = random_symbols(marker ? 11 : 12, 200, o);
        Options options;
        if (!marker)  // the end marker stays behind the size
            symbols.push_back(EndMarker{});
        const Composed c = compose(1, 2, 2, symbols, options);
        ASSERT_TRUE(c.expected.has_value());
        Bytes s = cut_body(c.stream, c.needed_body_bytes);
        // A byte that must exist but is not read belongs to the unneeded part, so the watch starts
        // one byte earlier in that case.
        const std::size_t read = header + c.needed_body_bytes - (c.final_byte_unread ? 1 : 0);
        s.insert(s.end(), 100, 0x5A);  // appended bytes change nothing
        d.load(s);
        const board::Region unneeded{d.stream_address() + static_cast<Word>(read),
                                     d.stream_address() + static_cast<Word>(s.size())};
        d.b().watch(unneeded);
        const Decoded r = d.decode(insn_bound(c.kernel_size, s.size()));
        EXPECT_TRUE(r.succeeded()) << r.describe();
        EXPECT_TRUE(d.output(c.kernel_size) == *c.expected);
        // A correct run leaves this list empty; each entry is reported with its offset in the
        // stream.
        for (const board::MemAccess& a : d.b().watched())
            ADD_FAILURE() << (marker ? "with" : "without") << " end marker: read of stream byte "
                          << a.address - d.stream_address() << ", only " << read << " needed";
    }
}

TEST(Body, FirstByteIsIgnored)
{
    const auto symbols = small_symbols();
    DecoderBoard d;
    // The encoder side normally writes zero here. Other values must change neither the output nor
    // the cells.
    for (std::uint8_t first : {0x00, 0x01, 0x80, 0xFF}) {
        Options o;
        o.first_body_byte = first;
        expect_decodes_as_composed(d, compose_with_cells(1, 2, 2, symbols, o));
    }
}

TEST(Body, CodeOfAllOnesIsTakenThenRefused)
{
    DecoderBoard d;
    Bytes s = header_for(0x5D, 4);
    // The body is just long enough for the start and leaves nothing for a normalisation, so the
    // refusal has to come before any output is written.
    s.insert(s.end(), {0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    d.b().fill(output_address, 4, untouched);
    d.load(s);
    EXPECT_TRUE(d.decode(insn_bound(4, s.size())).data_error());
    EXPECT_EQ(d.output(4), Bytes(4, untouched));
}

// The expected count follows 1846 + (768 << (lc + lp)): for lc 1 and lp 2 that is 1846 + 6144 =
// 7990.
struct CellCount {
    Word lc, lp;
    std::size_t cells;
};

TEST(WorkAreaInit, FillsExactlyItsCellsWithHalf)
{
    const Word stack_top = loader_test::layout().stack_top;
    for (const CellCount& c : {CellCount{0, 0, 2614}, CellCount{1, 2, 7990}, CellCount{8, 4, 3147574}}) {
        DecoderBoard d;
        // The fill reaches two words past the cells, so an overrun at the end would be visible.
        d.b().fill(stack_top, 4 * c.cells + 8, 0xEE);
        const Word props = loader_test::layout().loader_globals + GLOBALS_LZMA_PROPERTIES;
        // The routine is called alone, without a header being parsed, so its two inputs are
        // written straight into the loader's globals.
        d.b().write_word(props, c.lc);
        d.b().write_word(props + 4, c.lp);
        ASSERT_EQ(d.loader.call("work_area_init", {}).outcome, board::Outcome::returned);
        // One word more than the cells is read; the check of the fill leaves it out and the next
        // one looks at it alone.
        const auto cells = d.cells(c.cells + 1);
        EXPECT_TRUE(std::all_of(cells.begin(), cells.end() - 1, [](std::uint32_t v) { return v == 1024; }));
        EXPECT_EQ(cells.back(), 0xEEEEEEEEu) << "the word after the last cell was written";
        EXPECT_EQ(d.properties().work_area_address, stack_top);
    }
}

}  // namespace
