// The stream header through stream_read_byte and stream_read_header, and the
// properties byte through split_properties, run in the board.
#include "decoder_board.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace {

using namespace lzma_test;

// The header of the image's own stream: lc 1, lp 2, pb 2, 8 MiB, 15,926,561 bytes.
const Bytes image_header{0x6D, 0x00, 0x00, 0x80, 0x00, 0x21, 0x05, 0xF3, 0x00, 0x00, 0x00, 0x00, 0x00};

// Builds a bare 13-byte header without a body: properties at byte 0, the low size word at bytes 5
// to 8, dictionary size and high size word zero.
Bytes header_with(std::uint8_t properties, std::array<std::uint8_t, 4> size_low = {1, 0, 0, 0})
{
    Bytes h(13, 0);
    h[0] = properties;
    std::copy(size_low.begin(), size_low.end(), h.begin() + 5);
    return h;
}

TEST(StreamHeader, ImageHeaderSplitsAndLeavesCursorOnBody)
{
    DecoderBoard d;
    Bytes stream = image_header;
    stream.insert(stream.end(), {0xAA, 0xBB, 0xCC});
    d.load(stream);
    // The two routines are called one by one here, not through read_header, so that the state
    // between them can be checked.
    const auto header = d.loader.call("stream_read_header", {});
    ASSERT_EQ(header.outcome, board::Outcome::returned);
    EXPECT_EQ(header.v0, 0x6Du);
    // Bytes 21 05 F3 00, lowest first, make 0x00F30521.
    EXPECT_EQ(d.kernel_size(), 15'926'561u);
    EXPECT_EQ(d.cursor_next(), d.stream_address() + 13);
    EXPECT_EQ(d.cursor_remaining(), 3u);
    EXPECT_EQ(d.properties(), Properties{});  // split_properties sets them, not the header read

    ASSERT_EQ(d.loader.call("split_properties", {header.v0}).outcome, board::Outcome::returned);
    // The byte 0x6D is 109: lc is 109 % 9 = 1, lp is 12 % 5 = 2, pb is 109 / 45 = 2. The work_area
    // address keeps the zero from load.
    EXPECT_EQ(d.properties(), (Properties{1, 2, 2, 0}));
    EXPECT_EQ(d.b().serial(), "");
}

TEST(StreamHeader, SizeBytesEnterWithoutSignExtension)
{
    DecoderBoard d;
    // Each size byte has its top bit set. Loaded with a sign, 0x80 would become 0xFFFFFF80 and
    // spoil the bytes above it.
    d.load(header_with(0x5D, {0x80, 0xFE, 0x81, 0xFF}));
    ASSERT_TRUE(d.read_header().succeeded());
    EXPECT_EQ(d.kernel_size(), 0xFF81FE80u);
}

TEST(StreamHeader, HighHalfOfSizeAndDictionaryAreIgnored)
{
    DecoderBoard d;
    Bytes h = header_with(0, {0x10, 0, 0, 0});
    // With every ignored byte at 0xFF, one that leaked into the size or the properties would
    // change the small values expected below.
    std::fill(h.begin() + 1, h.begin() + 5, 0xFF);
    std::fill(h.begin() + 9, h.end(), 0xFF);
    d.load(h);
    ASSERT_TRUE(d.read_header().succeeded());
    EXPECT_EQ(d.kernel_size(), 0x10u);
    EXPECT_EQ(d.properties(), Properties{});
}

TEST(StreamReadByte, ReturnsUnsignedBytesAndReachesStreamEnd)
{
    DecoderBoard d;
    const Bytes stream{0xFF, 0x80, 0x7F};
    d.load(stream);
    for (std::uint8_t expected : stream) {
        const auto r = d.loader.call("stream_read_byte", {});
        ASSERT_EQ(r.outcome, board::Outcome::returned);
        // v0 is compared as a whole word, so 0xFF must come back as 0x000000FF.
        EXPECT_EQ(r.v0, expected);
    }
    EXPECT_EQ(d.cursor_remaining(), 0u);
    EXPECT_EQ(d.cursor_next(), d.stream_address() + stream.size());
}

struct Split {
    std::uint8_t byte;
    Word lc, lp, pb;
};

TEST(SplitProperties, TableOfThePropertiesByte)
{
    // The rows sit on the steps of the formula: 8 to 9 carries from lc into lp, 44 to 45 from lp
    // into pb, and 0xE0 is 224, the largest accepted byte.
    const Split table[] = {{0, 0, 0, 0},    {8, 8, 0, 0},    {9, 0, 1, 0},   {44, 8, 4, 0},
                           {45, 0, 0, 1},   {0x5D, 3, 0, 2}, {0x6D, 1, 2, 2}, {0xE0, 8, 4, 4}};
    DecoderBoard d;
    for (const Split& s : table) {
        d.load(header_with(s.byte));
        ASSERT_TRUE(d.read_header().succeeded()) << int(s.byte);
        EXPECT_EQ(d.properties(), (Properties{s.lc, s.lp, s.pb, 0})) << int(s.byte);
    }
}

TEST(SplitProperties, EveryAcceptedByteInvertsTheFormula)
{
    DecoderBoard d;
    for (Word p = 0; p < 225; ++p) {
        // No stream is loaded, as the byte goes in as an argument; only the globals are cleared,
        // so no result survives from the byte before.
        d.b().fill(loader_test::layout().loader_globals, LOADER_GLOBALS_SIZE, 0);
        const auto r = d.loader.call("split_properties", {p});
        ASSERT_EQ(r.outcome, board::Outcome::returned) << p;
        const Properties got = d.properties();
        // The formula alone does not settle the split: lc 9 with lp 0 also gives 9. The range
        // checks below rule such answers out.
        EXPECT_EQ((got.pb * 5 + got.lp) * 9 + got.lc, p);
        EXPECT_LE(got.lc, 8u);
        EXPECT_LE(got.lp, 4u);
        EXPECT_LE(got.pb, 4u);
    }
    EXPECT_EQ(d.b().serial(), "");
}

TEST(SplitProperties, BytesFrom225AreRefusedWithMessageAndHalt)
{
    DecoderBoard d;
    for (Word p = 225; p < 256; ++p) {
        d.load(header_with(static_cast<std::uint8_t>(p), {0x34, 0x12, 0, 0}));
        // decode returns at the refused header, before the decoder is called.
        const Decoded r = d.decode(1'000'000);
        EXPECT_EQ(r.outcome, board::Outcome::halted) << p << ": " << r.describe();
        EXPECT_EQ(r.serial, properties_error_text) << p;
        // The whole header was read and its size kept; nothing was split.
        EXPECT_EQ(d.kernel_size(), 0x1234u);
        EXPECT_EQ(d.cursor_next(), d.stream_address() + 13);
        // The stream is a header and nothing else, so a full header read leaves no bytes.
        EXPECT_EQ(d.cursor_remaining(), 0u);
        EXPECT_EQ(d.properties(), Properties{});
    }
}

}  // namespace
