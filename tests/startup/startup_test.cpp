// startup as shipped: the move to link_base, the cache sync over the copy, the
// cleared globals, the processor set-up and what reaches boot_sequence.
#include "loader_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "layout.h"

namespace {

using board::Board;
using board::Bytes;
using board::Cp0;
using board::Image;
using board::Reg;
using board::TraceEntry;
using board::Word;
using loader_test::layout;
using loader_test::raw_image;
using loader_test::symbols;

// Four different values, with all ones and zero among them, so a swapped, cleared or sign-mangled
// argument register shows up at boot_sequence.
constexpr std::array<Word, 4> boot_args{0x0BADF00D, 0xFFFFFFFF, 0x00000000, 0x12345678};
// Sits in the word straight after the loader globals; if startup's clearing loop runs one word too
// far, this value is lost.
constexpr Word globals_word_above = 0xC0FFEE11;

Word boot_sequence_entry()
{
    return symbols()["boot_sequence"];
}

// Registers startup may write besides sp; everything else must reach boot_sequence as the boot monitor left it.
bool startup_may_write(Reg r)
{
    // sp is on this list because its new value is checked on its own, not because it may hold
    // anything.
    return r == Reg::at || r == Reg::t0 || r == Reg::t1 || r == Reg::t2 || r == Reg::t3 || r == Reg::ra ||
           r == Reg::sp || r == Reg::pc;
}

constexpr Reg all_registers[] = {Reg::at, Reg::v0, Reg::v1, Reg::a0, Reg::a1, Reg::a2, Reg::a3, Reg::t0,
                                 Reg::t1, Reg::t2, Reg::t3, Reg::t4, Reg::t5, Reg::t6, Reg::t7, Reg::s0,
                                 Reg::s1, Reg::s2, Reg::s3, Reg::s4, Reg::s5, Reg::s6, Reg::s7, Reg::t8,
                                 Reg::t9, Reg::k0, Reg::k1, Reg::gp, Reg::sp, Reg::fp, Reg::ra};

// The register number is in the low bits, so a value moved from one register to another fails as
// surely as an overwritten one.
Word register_marker(Reg r)
{
    return 0x5EED0000u + static_cast<Word>(r);
}

// A board as a boot monitor leaves it: RAM with old contents, every register holding something.
struct StartupBoard {
    Board board{32};
    Image image;
    Bytes after_image;  // the bytes that follow the placed image, which the copy takes into the gap

    // The order matters: the old contents go down first and the image is placed over them, so
    // whatever startup fails to write keeps a recognisable fill.
    explicit StartupBoard(Image placed) : image(std::move(placed))
    {
        board.fill(layout().link_base, layout().loader_globals + 64 - layout().link_base, 0xA5);
        // Non-zero, because globals that were already zero would hide a clear that did not happen.
        board.fill(layout().loader_globals, LOADER_GLOBALS_SIZE, 0xEE);
        board.write_word(layout().loader_globals + LOADER_GLOBALS_SIZE, globals_word_above);
        // An image already at LINK_BASE is not copied, so after_image stays empty in that case.
        if (image.load_address != LINK_BASE) {
            after_image.resize(64);
            // Counts up from 0x40 to 0x7F, so a copy that is shifted by even one byte does not
            // compare equal. The 64 bytes are also the longest gap the move test can check.
            for (std::size_t i = 0; i < after_image.size(); ++i)
                after_image[i] = static_cast<std::uint8_t>(0x40 + i);
            board.write(image.load_address + static_cast<Word>(image.bytes.size()), after_image);
        }
        board.place(image, layout().code_size());
        for (Reg r : all_registers)
            board.set_reg(r, register_marker(r));
    }

    board::RunResult run_to_boot_sequence()
    {
        // The run ends on arrival at boot_sequence, so registers and memory are seen exactly as
        // startup hands them over. The last argument keeps a startup that loops from hanging the
        // test.
        return board.run_to(image.entry, boot_args, boot_sequence_entry(), 50'000'000);
    }
};

// The processor set-up as the trace must show it: the watch pair and Cause
// cleared before Status, an ehb, Config with K0 = 3, Count and Compare zeroed,
// one ehb after those three.
struct Step {
    TraceEntry::Kind kind;
    unsigned reg = 0;
    Word value = 0;
};

std::vector<Step> processor_setup(Word status_in, Word config_in)
{
    using K = TraceEntry::Kind;
    return {{K::cp0_write, 18, 0},
            {K::cp0_write, 19, 0},
            {K::cp0_write, 13, 0},
            {K::cp0_write, 12, (status_in | 0x1000001F) ^ 0x1F},
            {K::ehb},
            {K::cp0_write, 16, (config_in & ~Word{7}) | 3},
            {K::cp0_write, 9, 0},
            {K::cp0_write, 11, 0},
            {K::ehb}};
}

// Checks the trace's first entries; returns how many there were.
std::size_t expect_processor_setup(const std::vector<TraceEntry>& trace, Word status_in, Word config_in)
{
    const auto want = processor_setup(status_in, config_in);
    EXPECT_GE(trace.size(), want.size());
    for (std::size_t i = 0; i < std::min(want.size(), trace.size()); ++i) {
        EXPECT_EQ(trace[i].kind, want[i].kind) << "step " << i;
        if (want[i].kind == TraceEntry::Kind::cp0_write) {
            EXPECT_EQ(trace[i].reg, want[i].reg) << "step " << i;
            EXPECT_EQ(trace[i].sel, 0u) << "step " << i;
            EXPECT_EQ(trace[i].value, want[i].value) << "step " << i << ", register " << want[i].reg;
        }
    }
    return want.size();
}

Image container()
{
    return Image::from_elf_container(loader_test::build_dir() / "loader.elf");
}

Image raw_at_link_base()
{
    return Image{raw_image(), LINK_BASE, LINK_BASE};
}

// Holds for both ways into startup, with or without the move, so the tests for each call it after
// the run.
void expect_boot_sequence_entry_state(StartupBoard& s)
{
    Board& b = s.board;
    EXPECT_EQ(b.reg(Reg::pc), boot_sequence_entry());
    // The 16 bytes are the home area that o32 callers reserve for the four argument registers.
    EXPECT_EQ(b.reg(Reg::sp), layout().stack_top - 16);
    EXPECT_EQ(b.reg(Reg::a0), boot_args[0]);
    EXPECT_EQ(b.reg(Reg::a1), boot_args[1]);
    EXPECT_EQ(b.reg(Reg::a2), boot_args[2]);
    EXPECT_EQ(b.reg(Reg::a3), boot_args[3]);
    // The board calls the image as a boot monitor does: jalr t9, a0..a3 set.
    EXPECT_EQ(b.reg(Reg::t9), s.image.entry);
    for (Reg r : all_registers) {
        // These five were compared with their call values above and no longer hold markers.
        const bool call = r == Reg::a0 || r == Reg::a1 || r == Reg::a2 || r == Reg::a3 || r == Reg::t9;
        if (!startup_may_write(r) && !call) {
            EXPECT_EQ(b.reg(r), register_marker(r)) << "register " << static_cast<int>(r);
        }
    }
    EXPECT_EQ(b.read(layout().loader_globals, LOADER_GLOBALS_SIZE), Bytes(LOADER_GLOBALS_SIZE, 0));
    EXPECT_EQ(b.read_word(layout().loader_globals + LOADER_GLOBALS_SIZE), globals_word_above);
}

TEST(Startup, PlacedWhereTheContainerAsksItMovesItselfAndSyncsTheCopy)
{
    StartupBoard s(container());
    ASSERT_EQ(s.image.load_address, KERNEL_LOAD_ADDRESS);
    const Word status_in = s.board.cp0(Cp0::status);
    const Word config_in = s.board.cp0(Cp0::config);
    const auto r = s.run_to_boot_sequence();
    ASSERT_EQ(r.outcome, board::Outcome::returned) << r.fault;
    expect_boot_sequence_entry_state(s);

    const Word size = layout().image_size();
    EXPECT_EQ(s.board.read(LINK_BASE, size), raw_image());
    const Word gap = layout().loader_globals - layout().stream_end;
    EXPECT_EQ(s.board.read(layout().stream_end, gap), Bytes(s.after_image.begin(), s.after_image.begin() + gap))
        << "the gap holds the bytes that followed the placed image";

    // The processor set-up, then one data and one instruction operation per line, ascending, then sync.
    const auto& t = s.board.trace();
    const Word lines = (layout().loader_globals - LINK_BASE) / CACHE_LINE_SIZE;
    const std::size_t setup = expect_processor_setup(t, status_in, config_in);
    ASSERT_EQ(t.size(), setup + 2 * lines + 1);
    for (Word i = 0; i < lines; ++i) {
        const TraceEntry& d = t[setup + 2 * i];
        const TraceEntry& in = t[setup + 1 + 2 * i];
        ASSERT_EQ(d.kind, TraceEntry::Kind::cache);
        ASSERT_EQ(in.kind, TraceEntry::Kind::cache);
        ASSERT_EQ(d.op, board::cache_op_dcache_wb_inv);
        ASSERT_EQ(in.op, board::cache_op_icache_inv);
        ASSERT_EQ(d.address, LINK_BASE + i * CACHE_LINE_SIZE);
        ASSERT_EQ(in.address, LINK_BASE + i * CACHE_LINE_SIZE);
    }
    EXPECT_EQ(t.back().kind, TraceEntry::Kind::sync);
    EXPECT_EQ(s.board.syncs(), 1u);
}

TEST(Startup, AtLinkBaseItCopiesNothingAndSyncsNothing)
{
    StartupBoard s(raw_at_link_base());
    s.board.watch({LINK_BASE, layout().loader_globals});
    const Word status_in = s.board.cp0(Cp0::status);
    const Word config_in = s.board.cp0(Cp0::config);
    const auto r = s.run_to_boot_sequence();
    ASSERT_EQ(r.outcome, board::Outcome::returned) << r.fault;
    expect_boot_sequence_entry_state(s);
    EXPECT_EQ(expect_processor_setup(s.board.trace(), status_in, config_in), s.board.trace().size())
        << "nothing but the processor set-up";

    for (const auto& a : s.board.watched())
        EXPECT_FALSE(a.write) << "write at 0x" << std::hex << a.address;
    EXPECT_EQ(s.board.cache_ops(board::cache_op_dcache_wb_inv), 0u);
    EXPECT_EQ(s.board.cache_ops(board::cache_op_icache_inv), 0u);
    EXPECT_EQ(s.board.syncs(), 0u);
}

// Builds its board by hand because StartupBoard takes its addresses from the layout of the main
// build, while this image has its own.
TEST(Startup, AnImageEndingOnALineBoundaryIsCopiedWithoutReadingPastIt)
{
    const auto dir = std::filesystem::path(KELVANE_ALIGNED_IMAGE_DIR);
    const Image image = Image::from_elf_container(dir / "loader.elf");
    const board::LoaderLayout aligned = board::LoaderLayout::from(board::Symbols::load(dir / "loader-syms.elf"));
    // Both are needed for the case to mean anything: a whole number of lines and no gap, so the
    // copy has no reason to go beyond the image.
    ASSERT_EQ(aligned.image_size() % 32, 0u);
    ASSERT_EQ(aligned.loader_globals, aligned.stream_end);

    Board b(32);
    b.place(image, aligned.code_size());
    // The first byte after the placed image; watching one line from here catches a copy that
    // rounds up by a line too many.
    const Word end = image.load_address + aligned.image_size();
    b.watch({end, end + 32});
    const auto r = b.run_to(image.entry, boot_args, board::Symbols::load(dir / "loader-syms.elf")["boot_sequence"],
                            50'000'000);
    ASSERT_EQ(r.outcome, board::Outcome::returned) << r.fault;
    // The message is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(b.watched().empty()) << "read 0x" << std::hex << b.watched().front().address;
    EXPECT_EQ(b.read(LINK_BASE, aligned.image_size()), image.bytes);
    EXPECT_EQ(b.cache_ops(board::cache_op_dcache_wb_inv), aligned.image_size() / 32);
}

struct Cp0Case {
    Word status_in, status_out;
    Word config_in, config_out;
};

class StartupCp0 : public ::testing::TestWithParam<Cp0Case> {};

TEST_P(StartupCp0, SetsOnlyTheBitsTheLoaderNeeds)
{
    const Cp0Case& c = GetParam();
    StartupBoard s(raw_at_link_base());
    s.board.set_cp0(Cp0::status, c.status_in);
    s.board.set_cp0(Cp0::config, c.config_in);
    // Count and Compare always read 0 on the board (no timer): their writes
    // are seen in the trace alone.
    constexpr Cp0 cleared[] = {Cp0::cause, Cp0::watchlo, Cp0::watchhi};
    for (Cp0 r : cleared)
        s.board.set_cp0(r, 0x00000300);
    const auto r = s.run_to_boot_sequence();
    ASSERT_EQ(r.outcome, board::Outcome::returned) << r.fault;
    expect_processor_setup(s.board.trace(), c.status_in, c.config_in);
    EXPECT_EQ(s.board.cp0(Cp0::status), c.status_out);
    EXPECT_EQ(s.board.cp0(Cp0::config), c.config_out);
    for (Cp0 reg : cleared)
        EXPECT_EQ(s.board.cp0(reg), 0u) << static_cast<int>(reg);
}

INSTANTIATE_TEST_SUITE_P(Table, StartupCp0,
                         ::testing::Values(Cp0Case{0x00400004, 0x10400000, 0x80008482, 0x80008483},
                                           Cp0Case{0x1000FF01, 0x1000FF00, 0x80008480, 0x80008483},
                                           Cp0Case{0x0040FF1F, 0x1040FF00, 0x80008483, 0x80008483},
                                           Cp0Case{0x00400004, 0x10400000, 0x80008487, 0x80008483},
                                           Cp0Case{0x00400004, 0x10400000, 0x80008484, 0x80008483}),
                         [](const auto& info) {
                             char name[40];
                             std::snprintf(name, sizeof name, "Status%08XConfig%08X", info.param.status_in,
                                           info.param.config_in);
                             return std::string(name);
                         });

// first_line is the start rounded down to 32 bytes; with zero lines it is not looked at.
struct SyncCase {
    Word start, length, first_line, lines;
};

class CacheSyncRange : public ::testing::TestWithParam<SyncCase> {};

TEST_P(CacheSyncRange, HandlesEveryLineOfTheRangeOnceDataThenInstruction)
{
    const SyncCase& c = GetParam();
    loader_test::LoaderBoard lb;
    const auto r = lb.call("cache_sync_range", {c.start, c.length});
    ASSERT_EQ(r.outcome, board::Outcome::returned) << r.fault;
    const auto& t = lb.board.trace();
    // A length of zero must leave the trace empty, even from an unaligned start.
    ASSERT_EQ(t.size(), 2 * c.lines);
    for (Word i = 0; i < c.lines; ++i) {
        EXPECT_EQ(t[2 * i].op, board::cache_op_dcache_wb_inv);
        EXPECT_EQ(t[2 * i + 1].op, board::cache_op_icache_inv);
        EXPECT_EQ(t[2 * i].address, c.first_line + 32 * i);
        EXPECT_EQ(t[2 * i + 1].address, c.first_line + 32 * i);
    }
    // The routine issues no sync of its own, unlike a startup run with a move, whose trace ends in
    // one.
    EXPECT_EQ(lb.board.syncs(), 0u);
}

// Two bytes from 0x8010001F straddle a boundary and need two lines. From 0x80100005, 100 bytes end
// at 0x80100068, which touches the lines at 0x00, 0x20, 0x40 and 0x60.
INSTANTIATE_TEST_SUITE_P(Table, CacheSyncRange,
                         ::testing::Values(SyncCase{0x80100000, 0, 0, 0},
                                           SyncCase{0x80100011, 0, 0, 0},
                                           SyncCase{0x80100000, 1, 0x80100000, 1},
                                           SyncCase{0x80100000, 31, 0x80100000, 1},
                                           SyncCase{0x80100000, 32, 0x80100000, 1},
                                           SyncCase{0x80100000, 33, 0x80100000, 2},
                                           SyncCase{0x8010001F, 2, 0x80100000, 2},
                                           SyncCase{0x80100005, 100, 0x80100000, 4}));

}  // namespace
