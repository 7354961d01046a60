// What strict mode lets the loader touch, from its layout and stream header.
#include "board.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace board;

// The image at hand: 5,030,887 bytes, lc 1 + lp 2, a 15,926,561-byte kernel,
// placed at 0x81000000 so that the placed image, the kernel region and the
// copy at link_base are all apart.
const LoaderLayout at_hand{.link_base = 0x81800000,
                           .stream_start = 0x8180160C,
                           .stream_end = 0x81CCC3E7,
                           .loader_globals = 0x81CCC400,
                           .stack_top = 0x81CCE420};
// The kernel region ends at 0x80F90521, below this address, and the placed image with its gap ends
// at 0x814CC400, below link_base. No address in the table is therefore allowed by the wrong
// region.
constexpr Word load = 0x81000000;

// The same test Strict makes: a single region has to hold the whole access, so two regions that
// touch do not add up to one.
bool allows(const std::vector<Region>& regions, Word address, unsigned size)
{
    return std::any_of(regions.begin(), regions.end(),
                       [&](const Region& r) { return r.contains(address, size); });
}

// One access and the verdict expected from each of the map's three lists.
struct Access {
    const char* what;
    Word address;
    unsigned size;
    bool fetch, read, write;
};

class LoaderAccessMap : public ::testing::TestWithParam<Access> {};

TEST_P(LoaderAccessMap, AllowsWhatTheLoaderMayTouchAndNothingMore)
{
    const auto& c = GetParam();
    // The 3 is lc + lp of the image at hand, 1 + 2, and sets where the work area ends.
    const auto map = loader_access_map(at_hand, load, 3, 15'926'561);
    EXPECT_EQ(allows(map.fetch, c.address, c.size), c.fetch) << c.what;
    EXPECT_EQ(allows(map.read, c.address, c.size), c.read) << c.what;
    EXPECT_EQ(allows(map.write, c.address, c.size), c.write) << c.what;
}

// The rows sit on both sides of each region's edges. The image ends at 0x814CC3E7, so the word at
// 0x814CC3E4 reaches one byte past it: it may not be fetched, but the read region runs on through
// the gap to 0x814CC400. The work area ends at 0x81CCE420 + 31,960 = 0x81CD60F8. The kernel's last
// byte is 0x80F90520, so one byte there is allowed and a word is not. The kseg1 row expects the
// same verdicts as its kseg0 twin.
INSTANTIATE_TEST_SUITE_P(
    AtHand, LoaderAccessMap,
    ::testing::Values(
        Access{"placed image, first word", 0x81000000, 4, true, true, false},
        Access{"placed image through kseg1", 0xA1000000, 4, true, true, false},
        Access{"placed image, last whole word", 0x814CC3E0, 4, true, true, false},
        Access{"word holding the image's last bytes", 0x814CC3E4, 4, false, true, false},
        Access{"gap after the placed image", 0x814CC3E8, 4, false, true, false},
        Access{"last gap word", 0x814CC3FC, 4, false, true, false},
        Access{"past the gap", 0x814CC400, 4, false, false, false},
        Access{"word before the placed image", 0x80FFFFFC, 4, false, false, false},
        Access{"copy at link_base", 0x81800000, 4, true, true, true},
        Access{"copy, last whole image word", 0x81CCC3E0, 4, true, true, true},
        Access{"copy, word holding the image's last bytes", 0x81CCC3E4, 4, false, true, true},
        Access{"copy, gap", 0x81CCC3E8, 4, false, true, true},
        Access{"loader_globals", 0x81CCC400, 4, false, true, true},
        Access{"loader_globals, last word", 0x81CCC41C, 4, false, true, true},
        Access{"stack bottom", 0x81CCC420, 4, false, true, true},
        Access{"stack word below the initial sp", 0x81CCE40C, 4, false, true, true},
        Access{"home bytes at the initial sp", 0x81CCE410, 4, false, true, false},
        Access{"last word below stack_top", 0x81CCE41C, 4, false, true, false},
        Access{"work_area start", 0x81CCE420, 4, false, true, true},
        Access{"work_area last word", 0x81CD60F4, 4, false, true, true},
        Access{"past the work_area", 0x81CD60F8, 4, false, false, false},
        Access{"kernel region start", 0x80060000, 4, false, true, true},
        Access{"kernel region last byte", 0x80F90520, 1, false, true, true},
        Access{"word across the kernel region's end", 0x80F90520, 4, false, false, false},
        Access{"below the kernel region", 0x8005FFFC, 4, false, false, false},
        Access{"UART transmit", 0xB8020000, 4, false, true, true},
        Access{"UART line status", 0xB8020014, 4, false, true, true},
        Access{"beyond the UART's registers", 0xB8020018, 4, false, false, false}));

// A kernel size as a header could state it, and where the region must then end.
struct KernelSize {
    const char* name;
    Word size;
    Word region_end;  // KERNEL_LOAD_ADDRESS + size, but never past link_base
};

class KernelRegion : public ::testing::TestWithParam<KernelSize> {};

// With the decoder's entry known, the kernel region is also the map's sequential output.
TEST_P(KernelRegion, EndsAtLinkBaseWhateverTheHeaderSays)
{
    const auto& c = GetParam();
    LoaderLayout with_decoder = at_hand;
    // Any address would do here: loader_access_map copies the entry into the output without
    // comparing it with the layout.
    with_decoder.decoder_entry = 0x81800400;
    const auto map = loader_access_map(with_decoder, load, 3, c.size);
    ASSERT_TRUE(map.output.has_value());
    EXPECT_EQ(map.output->decoder_entry, 0x81800400u);
    EXPECT_EQ(map.output->region.begin, 0x80060000u);
    EXPECT_EQ(map.output->region.end, c.region_end);

    // With a size of 0 the region begins and ends at 0x80060000 and must admit nothing, not even
    // its first byte.
    EXPECT_EQ(allows(map.write, 0x80060000, 1), c.region_end > 0x80060000) << "the first kernel byte";
    // Skipped for the empty region, where region_end - 1 would be 0x8005FFFF, below the kernel.
    if (c.region_end > 0x80060000) {
        EXPECT_TRUE(allows(map.write, c.region_end - 1, 1)) << "the last kernel byte";
    }
    // In the clamped cases the kernel region and the copy meet at link_base and both may be
    // written, yet an access across the border lies in neither.
    EXPECT_FALSE(allows(map.write, 0x817FFFFF, 2)) << "two bytes across link_base";
    // A large kernel size must not open up what lies above the loader either.
    EXPECT_FALSE(allows(map.write, 0x81CD60F8, 4)) << "past the work_area";
}

// 24,772,608 is 0x017A0000, exactly the distance from 0x80060000 to link_base, so one byte more is
// the first size to be cut. The last sizes overflow 32 bits: 0x80060000 + 0xFFFFFFFF would wrap to
// 0x8005FFFF, below the region's own start. GoogleTest takes only letters, digits and underscores
// in the generated names, hence names without spaces.
INSTANTIATE_TEST_SUITE_P(
    AtHand, KernelRegion,
    ::testing::Values(KernelSize{"AtHand", 15'926'561, 0x80F90521},
                      KernelSize{"EndingAtLinkBase", 24'772'608, 0x81800000},
                      KernelSize{"OneByteMore", 24'772'609, 0x81800000},
                      KernelSize{"HalfTheAddressSpace", 0x80000000, 0x81800000},
                      KernelSize{"Wrapping", 0xFFFFFFFF, 0x81800000},
                      KernelSize{"Empty", 0, 0x80060000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoaderAccessMap, HasNoSequentialOutputWithoutTheDecodersEntry)
{
    // at_hand leaves decoder_entry unset, so strict mode has no block to wait for and its rule on
    // unwritten output stays off.
    EXPECT_FALSE(loader_access_map(at_hand, load, 3, 15'926'561).output.has_value());
}

TEST(WorkArea, GrowsWithLcPlusLp)
{
    EXPECT_EQ(work_area_bytes(0), 4u * (1846 + 768));
    EXPECT_EQ(work_area_bytes(3), 31'960u);
    // 12 is the largest sum the properties byte can give, lc 8 and lp 4, and the result still fits
    // a Word.
    EXPECT_EQ(work_area_bytes(12), 12'590'296u);
}

TEST(StreamHeader, SplitsPropertiesAndReadsTheLittleEndianFields)
{
    // The final 0x01 is the top byte of the 64-bit size. It shows that all eight bytes are read,
    // and that kernel_size() gives just the low 32 bits, 0x00F30521.
    const Bytes at_hand_header{0x6D, 0x00, 0x00, 0x80, 0x00, 0x21, 0x05, 0xF3,
                               0x00, 0x00, 0x00, 0x00, 0x01};
    const auto h = StreamHeader::parse(at_hand_header);
    EXPECT_EQ(h.properties, 0x6D);
    EXPECT_EQ(h.lc, 1u);
    EXPECT_EQ(h.lp, 2u);
    EXPECT_EQ(h.pb, 2u);
    EXPECT_EQ(h.dictionary_size, 8u << 20);
    EXPECT_EQ(h.size, 0x01000000'00F30521ull);
    EXPECT_EQ(h.kernel_size(), 15'926'561u);
    // One byte short of a header must throw.
    EXPECT_THROW(StreamHeader::parse(std::span(at_hand_header).first(12)), std::runtime_error);
}

TEST(LoaderLayout, ComesFromTheLoadersSymbols)
{
    // A real ELF file goes through the symbol lookup here, so the expected offsets follow the test
    // program's own layout and change with it.
    const auto l = LoaderLayout::from(Symbols::load(std::filesystem::path(BOARD_TEST_PROGRAMS) / "mini_loader.elf"));
    EXPECT_EQ(l.link_base, link_base);
    EXPECT_EQ(l.stream_start, link_base + 0x1C);
    EXPECT_EQ(l.stream_end, link_base + 0x30);  // the assembler pads .text to 16 bytes
    EXPECT_EQ(l.loader_globals, link_base + 0x40);
    EXPECT_EQ(l.stack_top, l.loader_globals + LOADER_GLOBALS_SIZE + STACK_SIZE);
    EXPECT_EQ(l.image_size(), 0x30u);
    // The code is what lies before the stream, so its size equals the offset of stream_start.
    EXPECT_EQ(l.code_size(), 0x1Cu);
    // The test program puts the decoder's symbol on its first instruction.
    EXPECT_EQ(l.decoder_entry, link_base);
}

}  // namespace
