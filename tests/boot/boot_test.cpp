// Whole boots of built images in the board: the text on the wire, the state the
// kernel finds, the cache sync over the kernel and the two fatal stops.
#include "loader_test.hpp"
#include "reference_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <tuple>

#include "layout.h"

namespace {

namespace fs = std::filesystem;
using board::Board;
using board::Bytes;
using board::Cp0;
using board::Image;
using board::LoaderLayout;
using board::Outcome;
using board::Reg;
using board::Symbols;
using board::TraceEntry;
using board::Word;

// Boots whole loader images on a simulated board and judges them from outside: serial text,
// registers, RAM, and the trace of cache, sync and coprocessor 0 operations. Each test builds a
// Boot, which loads the symbols, layout and image. It may then patch the compressed stream, fill
// RAM, set a watch or restrict the allowed accesses, and all of that has to happen before run
// places the image and starts it. The board keeps the state the loader left, and the checks read
// it afterwards.
const fs::path images = KELVANE_IMAGES_DIR;

using loader_test::wire;

const std::string banner = wire("\n\nKelvane kernel loader for AR7XXX/AR9XXX\n"
                                "Booting the built-in kernel.\n");
// Compared as a whole, so one extra or missing byte fails. The address is spelled out here rather
// than formatted from KERNEL_LOAD_ADDRESS.
const std::string success_text =
    banner + wire("Decompressing kernel... done!\nStarting kernel at 80060000...\n\n");
const std::string halt_line = wire("\nSystem halted!\n");

using loader_test::read_file;

// Where the boot monitor puts the image: where the container asks, at its link
// address, or as a raw image somewhere else in RAM.
enum class Placement { container, link_base, elsewhere };
constexpr Word elsewhere_address = 0x81000000;

// The container carries its own load address, while the raw binary has none and gets it from the
// caller. With no default label, a compiler can warn when a new placement is not handled.
Image placed_image(const fs::path& dir, Placement where)
{
    switch (where) {
    case Placement::container: return Image::from_elf_container(dir / "loader.elf");
    case Placement::link_base: return Image::from_raw(dir / "loader.bin", LINK_BASE);
    case Placement::elsewhere: break;
    }
    return Image::from_raw(dir / "loader.bin", elsewhere_address);
}

std::string placement_name(Placement where)
{
    switch (where) {
    case Placement::container: return "Container";
    case Placement::link_base: return "LinkBase";
    case Placement::elsewhere: break;
    }
    return "Elsewhere";
}

// The expected stack top, worked out from the image's length instead of the linker symbols behind
// layout.stack_top, so the hand-off test does not depend on those symbols.
Word rule_stack_top(const Image& image)
{
    return loader_test::rule_stack_top(static_cast<Word>(image.bytes.size()));
}

// A built image on a board, loaded as a boot monitor would.
struct Boot {
    // Must stay the first member: layout and image are initialised from it, and members are built
    // in order of declaration.
    fs::path dir;
    LoaderLayout layout;
    Image image;
    Board board;
    // Entry i belongs to character i of board.serial(), so an offset found in the text gives the
    // time that byte went out.
    std::vector<std::uint64_t> byte_insns;  // when each serial byte was stored

    explicit Boot(const fs::path& image_dir = loader_test::build_dir(), Placement where = Placement::container,
                  unsigned ram_mib = 32)
        : dir(image_dir), layout(LoaderLayout::from(Symbols::load(dir / "loader-syms.elf"))),
          image(placed_image(dir, where)), board(ram_mib)
    {
        // The callback holds this, so a Boot has to stay where it was constructed.
        board.on_serial([this](std::uint8_t) { byte_insns.push_back(board.insns()); });
    }

    // Offsets count from the first byte of the stream header, which follows the code in the image.
    // Only the host's copy changes, so patch before run, and before strict, which reads the
    // header. The patched bytes must lie inside the image.
    void patch_stream(std::size_t offset, std::initializer_list<std::uint8_t> bytes)
    {
        std::copy(bytes.begin(), bytes.end(), image.bytes.begin() + (layout.code_size() + offset));
    }

    // Places the image only now, so it carries earlier patches and lies on top of earlier fills.
    // With stop_at_handoff the run ends as the kernel is entered, its registers still as the
    // loader left them; without it the kernel runs on until it idles.
    board::RunResult run(std::array<Word, 4> args = board::default_boot_args, bool stop_at_handoff = true)
    {
        board.place(image, layout.code_size());
        return board.run(image.entry, args, 2'000'000'000, stop_at_handoff);
    }

    // Holds the loader to what it may touch for the stream header the image carries.
    void strict()
    {
        // Parsed from the image as it stands, because the permitted ranges follow the header: lc +
        // lp decides how large the decoder's probability table is, and the size decides how much
        // of the kernel region may be written.
        const auto header = board::StreamHeader::parse(stream());
        board.set_strict(board::loader_access_map(layout, image.load_address, header.lc + header.lp,
                                                  header.kernel_size()));
    }

    // The size the header claims, which can exceed what the stream really decodes to.
    Word kernel_size() const { return board::StreamHeader::parse(stream()).kernel_size(); }
    std::span<const std::uint8_t> stream() const
    {
        return std::span(image.bytes).subspan(layout.code_size());
    }

    // Cache operations on the kernel region, which startup's sync over the copy never touches.
    std::vector<TraceEntry> kernel_sync() const
    {
        std::vector<TraceEntry> ops;
        // The kernel region ends at LINK_BASE and the loader's copy starts there, so the address
        // alone tells the two syncs apart. Trace order is kept for the pairwise checks.
        for (const TraceEntry& t : board.trace())
            if (t.kind == TraceEntry::Kind::cache && t.address < LINK_BASE)
                ops.push_back(t);
        return ops;
    }
};

// Expects one pair of operations per 32-byte line, ascending from the load address. For length 33
// the last byte is at 0x80060020, giving 2 lines and 4 operations; for 32 it is at 0x8006001F,
// giving 1 line. The length must not be 0, since length - 1 would then wrap below the region.
void expect_kernel_sync(const Boot& b, Word length)
{
    const auto ops = b.kernel_sync();
    const Word last = (KERNEL_LOAD_ADDRESS + length - 1) & ~Word{31};
    const Word lines = (last - KERNEL_LOAD_ADDRESS) / 32 + 1;
    ASSERT_EQ(ops.size(), 2 * lines);
    for (Word i = 0; i < lines; ++i) {
        // The data cache line has to reach memory before the instruction cache line is dropped, or
        // a refill could fetch the old contents.
        ASSERT_EQ(ops[2 * i].op, board::cache_op_dcache_wb_inv);
        ASSERT_EQ(ops[2 * i + 1].op, board::cache_op_icache_inv);
        ASSERT_EQ(ops[2 * i].address, KERNEL_LOAD_ADDRESS + 32 * i);
        ASSERT_EQ(ops[2 * i + 1].address, KERNEL_LOAD_ADDRESS + 32 * i);
    }
}

TEST(Boot, SucceedsWithExactlyTheFiveMessages)
{
    Boot b;
    const auto r = b.run();
    ASSERT_EQ(r.outcome, Outcome::handoff) << r.fault << "\n" << b.board.serial();
    EXPECT_EQ(b.board.serial(), success_text);
    EXPECT_EQ(r.pc, KERNEL_LOAD_ADDRESS);
}

using HandOffCase = std::tuple<std::array<Word, 4>, Placement>;
class HandOff : public ::testing::TestWithParam<HandOffCase> {};

// The board calls the image as a boot monitor does, with t9 holding the entry:
// only a placement away from 0x80060000 shows that the loader itself sets t9.
TEST_P(HandOff, TheKernelFindsItsArgumentsEntryAndStack)
{
    const auto& [args, where] = GetParam();
    Boot b(loader_test::build_dir(), where);
    // Holds the premise of the t9 check: only in the container does the entry equal the kernel's
    // address, so the other two placements are the ones that prove something.
    ASSERT_EQ(b.image.entry == KERNEL_LOAD_ADDRESS, where == Placement::container);
    const Word status_before = b.board.cp0(Cp0::status);
    const Word config_before = b.board.cp0(Cp0::config);
    const auto r = b.run(args);
    ASSERT_EQ(r.outcome, Outcome::handoff) << r.fault;
    EXPECT_EQ(b.board.reg(Reg::pc), KERNEL_LOAD_ADDRESS);
    EXPECT_EQ(b.board.reg(Reg::t9), KERNEL_LOAD_ADDRESS);
    EXPECT_EQ(b.board.reg(Reg::a0), args[0]);
    EXPECT_EQ(b.board.reg(Reg::a1), args[1]);
    EXPECT_EQ(b.board.reg(Reg::a2), args[2]);
    EXPECT_EQ(b.board.reg(Reg::a3), args[3]);
    // The o32 convention has a caller leave 16 bytes for the callee's four register arguments, so
    // the kernel is entered that far below the top.
    EXPECT_EQ(b.board.reg(Reg::sp), rule_stack_top(b.image) - 16);
    const Word status = b.board.cp0(Cp0::status);
    // The OR sets bit 28 (CU0) and the five low bits, then the XOR clears those five; other bits
    // keep their earlier value. For example 0x00400004 becomes 0x1040001F and then 0x10400000.
    EXPECT_EQ(status, (status_before | 0x1000001F) ^ 0x1F);
    EXPECT_EQ(status & 0x1F, 0u) << "kernel mode, ERL, EXL and IE clear";
    // Only the three-bit K0 field changes; the value 3 makes kseg0 cacheable.
    EXPECT_EQ(b.board.cp0(Cp0::config), (config_before & ~Word{7}) | 3);
}

// Combine varies its last generator fastest, so index / 3 is the argument set: index 4 is named
// Args1LinkBase. The divisor is the number of placements and has to follow it.
INSTANTIATE_TEST_SUITE_P(
    Words, HandOff,
    ::testing::Combine(::testing::Values(std::array<Word, 4>{0, 0, 0, 0},
                                         std::array<Word, 4>{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
                                         std::array<Word, 4>{0x00000002, 0x87F00000, 0x80000400, 0x00FE0000}),
                       ::testing::Values(Placement::container, Placement::link_base, Placement::elsewhere)),
    [](const auto& info) { return "Args" + std::to_string(info.index / 3) + placement_name(std::get<1>(info.param)); });

TEST(Boot, TheKernelRegionHoldsTheKernelAndIsSyncedBetweenDoneAndTheHandOffLine)
{
    Boot b;
    const auto r = b.run();
    ASSERT_EQ(r.outcome, Outcome::handoff) << r.fault;
    const Bytes kernel = read_file(KELVANE_DEMO_KERNEL);
    EXPECT_EQ(b.board.read(KERNEL_LOAD_ADDRESS, kernel.size()), kernel);
    ASSERT_EQ(b.kernel_size(), kernel.size());
    expect_kernel_sync(b, b.kernel_size());

    const std::string& text = b.board.serial();
    // The 7 is the length of "done!" plus the newline and carriage return, so done_end is the
    // offset just after them. Equality with starting shows that nothing is printed in between.
    const std::size_t done_end = text.find("done!\n\r") + 7;
    const std::size_t starting = text.find("Starting kernel");
    ASSERT_EQ(done_end, starting);
    const auto ops = b.kernel_sync();
    EXPECT_GT(ops.front().insn, b.byte_insns[done_end - 1]) << "the sync begins after done!";
    EXPECT_LT(ops.back().insn, b.byte_insns[starting]) << "the sync ends before the hand-off line";
    for (const TraceEntry& t : b.board.trace()) {
        if (t.kind != TraceEntry::Kind::cache) {
            EXPECT_LT(t.insn, ops.front().insn) << "no barrier after the kernel sync";
        }
    }
}

// startup's seven writes, all before its sync over the copy: the boot flow leaves
// Status and Config to the kernel as startup set them.
TEST(Boot, OnlyStartupWritesCoprocessor0)
{
    Boot b;
    ASSERT_EQ(b.run().outcome, Outcome::handoff);
    std::vector<TraceEntry> writes;
    const auto& trace = b.board.trace();
    // Needs the default container placement: startup issues a sync only when it has copied the
    // image, and at the link base there would be none to find.
    const auto sync = std::find_if(trace.begin(), trace.end(),
                                   [](const TraceEntry& t) { return t.kind == TraceEntry::Kind::sync; });
    ASSERT_NE(sync, trace.end());
    for (const TraceEntry& t : trace)
        if (t.kind == TraceEntry::Kind::cp0_write)
            writes.push_back(t);
    ASSERT_EQ(writes.size(), 7u);
    // The board's own counter has to agree with the trace.
    EXPECT_EQ(b.board.cp0_writes(), 7u);
    EXPECT_LT(writes.back().insn, sync->insn);
}

// These 16 bytes are the argument area above the sp the kernel receives. Reads are allowed; only
// writes fail.
TEST(Boot, NeverWritesTheSixteenBytesBelowTheStackTop)
{
    Boot b;
    b.board.watch({b.layout.stack_top - 16, b.layout.stack_top});
    ASSERT_EQ(b.run().outcome, Outcome::handoff);
    for (const auto& a : b.board.watched())
        EXPECT_FALSE(a.write) << "write at 0x" << std::hex << a.address << " from 0x" << a.pc;
}

TEST(Boot, BothPlacementsBootAndTheKernelNotTheLoaderRunsAtTheLoadAddress)
{
    for (Placement where : {Placement::container, Placement::link_base}) {
        Boot b(loader_test::build_dir(), where);
        const auto r = b.run({1, 2, 3, 4}, false);
        ASSERT_EQ(r.outcome, Outcome::kernel_idle) << r.fault << "\n" << b.board.serial();
        char line[128];
        // Written with its carriage return already in place, so it is appended without going
        // through wire.
        std::snprintf(line, sizeof line,
                      "demo kernel: a0=00000001 a1=00000002 a2=00000003 a3=00000004 sp=%08x\n\r",
                      b.layout.stack_top - 16);
        EXPECT_EQ(b.board.serial(), success_text + line);
        // From the container, startup copies the image to the link base and needs one barrier. An
        // image already there is not copied.
        EXPECT_EQ(b.board.syncs(), where == Placement::container ? 1u : 0u);
    }
}

class BadProperties : public ::testing::TestWithParam<std::uint8_t> {};

// The first header byte packs the properties as (pb * 5 + lp) * 9 + lc. With the largest values,
// 4, 4 and 8, that is 224, so 225 is the first byte to refuse and 255 the last.
TEST_P(BadProperties, PrintTheMessageAndHaltBeforeDecompressing)
{
    Boot b;
    b.patch_stream(0, {GetParam()});
    const auto r = b.run();
    EXPECT_EQ(r.outcome, Outcome::halted) << r.fault;
    EXPECT_EQ(b.board.serial(), banner + wire("Incorrect LZMA stream properties!\n") + halt_line);
    EXPECT_TRUE(b.kernel_sync().empty());
}

INSTANTIATE_TEST_SUITE_P(Bytes, BadProperties, ::testing::Values(225, 255));

// Offset 14 is the 13-byte header plus one, which leaves the body's first byte, required to be 0
// by the format, as it was.
TEST(Boot, ACorruptBodyEndsInTheDataErrorAndTheHalt)
{
    Boot b;
    // Bytes 2 to 5 of the body make the range decoder's code all ones: every
    // bit decodes as 1, a repeated match before any byte is written.
    b.patch_stream(14, {0xFF, 0xFF, 0xFF, 0xFF});
    const auto r = b.run();
    EXPECT_EQ(r.outcome, Outcome::halted) << r.fault;
    EXPECT_EQ(b.board.serial(), banner + wire("Decompressing kernel... failed, data error!\n") + halt_line);
    EXPECT_TRUE(b.kernel_sync().empty());
}

class OutOfRangeSize : public ::testing::TestWithParam<Word> {};

// A size of 0 would enter the stale image at the load address; one past the
// region would decode over the loader itself. Neither may touch a byte.
TEST_P(OutOfRangeSize, IsADataErrorBeforeTheKernelRegionTheWorkAreaOrTheLoaderIsTouched)
{
    const Word size = GetParam();
    Boot b;
    // The size field starts at offset 5, low byte first: 24'772'609 is 0x017A0001 and goes in as
    // 01 00 7A 01. The field's upper four bytes stay as built.
    b.patch_stream(5, {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                       static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)});
    ASSERT_EQ(b.kernel_size(), size);
    constexpr std::uint8_t old_ram = 0xC3;
    const Word region = 0x81800000 - KERNEL_LOAD_ADDRESS;
    const Word work_area = rule_stack_top(b.image);
    const auto header = board::StreamHeader::parse(b.stream());
    const Word work_bytes = board::work_area_bytes(header.lc + header.lp);
    b.board.fill(KERNEL_LOAD_ADDRESS, region, old_ram);
    b.board.fill(work_area, work_bytes, old_ram);
    Bytes kernel_region(region, old_ram);
    // The container image is loaded at the start of this region, over the fill, so the expected
    // contents are the image followed by the old pattern.
    std::copy(b.image.bytes.begin(), b.image.bytes.end(), kernel_region.begin());
    b.strict();

    const auto r = b.run();
    EXPECT_EQ(r.outcome, Outcome::halted) << r.fault;
    EXPECT_EQ(b.board.serial(), banner + wire("Decompressing kernel... failed, data error!\n") + halt_line);
    EXPECT_TRUE(b.board.read(KERNEL_LOAD_ADDRESS, region) == kernel_region) << "the kernel region";
    EXPECT_TRUE(b.board.read(LINK_BASE, b.image.bytes.size()) == b.image.bytes) << "the loader's copy";
    EXPECT_TRUE(b.board.read(work_area, work_bytes) == Bytes(work_bytes, old_ram)) << "the work_area";
    EXPECT_TRUE(b.kernel_sync().empty());
}

// The region holds 0x81800000 - 0x80060000 = 24'772'608 bytes, so the second value is one too
// many. The last two are negative as signed words and would pass a signed comparison with the
// limit.
INSTANTIATE_TEST_SUITE_P(Sizes, OutOfRangeSize,
                         ::testing::Values(0u, 24'772'609u, 0x80000000u, 0xFFFFFFFFu),
                         [](const auto& info) { return std::to_string(info.param); });

// The header claims 1000 bytes more than the marker lets through. That is still a success, and the
// sync goes by the claim, not by the bytes written.
TEST(Boot, AnEarlyEndMarkerStillSyncsTheWholeSizeOfTheHeader)
{
    Boot b(images / "early-end");
    const auto r = b.run();
    ASSERT_EQ(r.outcome, Outcome::handoff) << r.fault << "\n" << b.board.serial();
    EXPECT_EQ(b.board.serial(), success_text);
    const Bytes kernel = read_file(KELVANE_DEMO_KERNEL);
    ASSERT_EQ(b.kernel_size(), kernel.size() + 1000);
    EXPECT_EQ(b.board.read(KERNEL_LOAD_ADDRESS, kernel.size()), kernel);
    expect_kernel_sync(b, b.kernel_size());
}

// The final check on the real image, after either way the loop ends: a range
// below 2^24 needs one body byte more than decoding reads, which must exist
// and stays unread; without it the stream is a data error.
struct EndCase {
    std::string name;
    std::string image;   // folder under the test images; empty: the shipped image
    std::string kernel;  // the kernel the stream was made from, under the test images; empty: the demo kernel
    bool end_marker;     // decoding ends on an end marker before the header's size
    bool range_short;    // and then with range below 2^24
    bool byte_left;      // one body byte beyond those read
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class DecodingEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(DecodingEnd, TheFinalCheckRefusesOnlyAShortRangeWithNoByteLeft)
{
    const EndCase& c = GetParam();
    Boot b(c.image.empty() ? loader_test::build_dir() : images / c.image);
    const Bytes kernel = read_file(c.kernel.empty() ? fs::path(KELVANE_DEMO_KERNEL) : images / c.kernel);
    const Word size = b.kernel_size();
    constexpr std::size_t header_bytes = 13;
    const std::size_t body = b.stream().size() - header_bytes;
    // The stream ends as the case says, by the reference decoder.
    const reference::Outcome premise = reference::decode(b.stream());
    // These four checks stop the test if a rebuilt stream no longer ends the way its row says;
    // otherwise a pass could come from the wrong kind of stream.
    ASSERT_EQ(premise.bytes_written, kernel.size());
    ASSERT_EQ(kernel.size() < size, c.end_marker);
    ASSERT_EQ(premise.range_below_top(), c.range_short) << "other properties may give the case its stream";
    ASSERT_EQ(body - premise.body_bytes_read, c.byte_left ? 1u : 0u);

    constexpr std::uint8_t old_ram = 0xC3;
    b.board.fill(KERNEL_LOAD_ADDRESS, size, old_ram);
    Bytes region(size, old_ram);
    // Models the region before decoding: the image lies at the load address, cut to size because a
    // one-byte kernel is shorter than it. The kernel then goes on top.
    std::copy_n(b.image.bytes.begin(), std::min<std::size_t>(size, b.image.bytes.size()), region.begin());
    std::copy(kernel.begin(), kernel.end(), region.begin());
    const Word last_byte = LINK_BASE + b.layout.image_size() - 1;
    // Watches the whole word, since the copy may store words; the loop below keeps only accesses
    // that cover the last byte.
    const Word last_word = last_byte & ~Word{3};
    b.board.watch({last_word, last_word + 4});
    b.strict();

    const auto r = b.run();
    // Every byte is decoded and written before the check decides.
    EXPECT_TRUE(b.board.read(KERNEL_LOAD_ADDRESS, size) == region)
        << "the kernel, then what the region held before";
    std::array<int, 2> last_byte_accesses{};  // reads, writes
    for (const auto& a : b.board.watched()) {
        if (a.address <= last_byte && last_byte < a.address + a.size)
            ++last_byte_accesses[a.write];
    }
    // Proves that the watch is on the right byte, without which a count of zero reads would mean
    // nothing.
    EXPECT_GT(last_byte_accesses[1], 0) << "startup's copy writes the stream's last byte";
    EXPECT_EQ(last_byte_accesses[0] == 0, c.byte_left) << "the byte left is never read, a needed one is";
    if (c.range_short && !c.byte_left) {
        EXPECT_EQ(r.outcome, Outcome::halted) << r.fault;
        EXPECT_EQ(b.board.serial(), banner + wire("Decompressing kernel... failed, data error!\n") + halt_line);
        EXPECT_TRUE(b.kernel_sync().empty());
    } else {
        ASSERT_EQ(r.outcome, Outcome::handoff) << r.fault << "\n" << b.board.serial();
        EXPECT_EQ(b.board.serial(), success_text);
        expect_kernel_sync(b, size);
    }
}

// Three rows for each way of ending. Only the third of each, a short range with no byte left,
// halts; its neighbour shows that one unread byte is enough to boot.
INSTANTIATE_TEST_SUITE_P(
    Streams, DecodingEnd,
    ::testing::Values(EndCase{"SizeRangeAtTopNoByteLeft", "", "", false, false, false},
                      EndCase{"SizeRangeShortOneByteLeft", "size-1", "kernel-1.bin", false, true, true},
                      EndCase{"SizeRangeShortNoByteLeft", "size-1-cut", "kernel-1.bin", false, true, false},
                      EndCase{"MarkerRangeAtTopNoByteLeft", "early-end", "", true, false, false},
                      EndCase{"MarkerRangeShortOneByteLeft", "early-end-range-short", "", true, true, true},
                      EndCase{"MarkerRangeShortNoByteLeft", "early-end-range-short-cut", "", true, true, false}),
    [](const auto& info) { return info.param.name; });

// The line count is written out by hand, so it does not rely on the formula in expect_kernel_sync.
struct SizeCase {
    Word kernel_size;
    Word lines;
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.kernel_size << " bytes";
}

class KernelSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(KernelSize, SyncsTheLineOfTheLastByteAndNoneAfter)
{
    const SizeCase& c = GetParam();
    Boot b(images / ("size-" + std::to_string(c.kernel_size)));
    const auto r = b.run();
    ASSERT_EQ(r.outcome, Outcome::handoff) << r.fault;
    EXPECT_EQ(b.kernel_size(), c.kernel_size);
    EXPECT_EQ(b.board.read(KERNEL_LOAD_ADDRESS, c.kernel_size),
              read_file(images / ("kernel-" + std::to_string(c.kernel_size) + ".bin")));
    EXPECT_EQ(b.kernel_sync().size(), 2 * c.lines);
    expect_kernel_sync(b, c.kernel_size);
}

// Sizes 31 and 32 stay within the first line; byte 33 is the first of the second.
INSTANTIATE_TEST_SUITE_P(Edges, KernelSize,
                         ::testing::Values(SizeCase{1, 1}, SizeCase{31, 1}, SizeCase{32, 1}, SizeCase{33, 2}),
                         [](const auto& info) { return std::to_string(info.param.kernel_size); });

TEST(Boot, TheLargestKernelBoots)
{
    Boot b(images / "largest");
    b.strict();  // its kernel region ends right at link_base
    const auto r = b.run();
    ASSERT_EQ(r.outcome, Outcome::handoff) << r.fault << "\n" << b.board.serial();
    EXPECT_EQ(b.board.serial(), success_text);
    ASSERT_EQ(b.kernel_size(), KERNEL_SIZE_MAX);
    EXPECT_TRUE(b.board.read(KERNEL_LOAD_ADDRESS, KERNEL_SIZE_MAX) == read_file(images / "kernel-largest.bin"));
    EXPECT_EQ(b.kernel_sync().size(), 2 * (KERNEL_SIZE_MAX / 32));
}

}  // namespace
