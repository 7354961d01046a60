// The shipped image's layout, worked out from the layout rules and the image's
// own bytes (its length, the messages it must hold, the stream it embeds), then
// held against the linked symbols and against where the booted loader really
// keeps its globals, stack and work_area.
#include "loader_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using board::Bytes;
using board::Word;

// The rules' numbers, written out here rather than taken from the loader's headers.
constexpr Word rule_link_base = 0x81800000;
constexpr Word rule_load_address = 0x80060000;

// Every text the image carries; the empty one is the formatting engine's end marker.
const std::vector<std::string> messages{
    "",
    "\n\nKelvane kernel loader for AR7XXX/AR9XXX\n",
    "Booting the built-in kernel.\n",
    "Decompressing kernel... ",
    "done!\n",
    "Starting kernel at %08x...\n\n",
    "\nSystem halted!\n",
    "Incorrect LZMA stream properties!\n",
    "failed, ",
    "data error!\n",
    "fatal error in lp_Print!",
};

Word round_up(Word value, Word boundary)
{
    return (value + boundary - 1) / boundary * boundary;
}

Word padded(const std::string& text)
{
    return round_up(static_cast<Word>(text.size()) + 1, 4);
}

// Where everything must lie, from the rules alone.
struct Expected {
    Word image_size, stream_size;
    Word stream_start, stream_end, messages_start, loader_globals, stack_top;
};

Expected expected_layout(const Bytes& image, const Bytes& stream)
{
    Expected e{};
    e.image_size = static_cast<Word>(image.size());
    e.stream_size = static_cast<Word>(stream.size());
    e.stream_end = rule_link_base + e.image_size;
    e.stream_start = e.stream_end - e.stream_size;
    Word all_messages = 0;
    for (const auto& m : messages)
        all_messages += padded(m);
    e.messages_start = e.stream_start - all_messages;
    e.loader_globals = loader_test::rule_loader_globals(e.image_size);
    e.stack_top = loader_test::rule_stack_top(e.image_size);
    return e;
}

struct Layout : ::testing::Test {
    Bytes image = loader_test::raw_image();
    Bytes stream = loader_test::read_file(loader_test::build_dir() / "kernel.lzma");
    Expected want = expected_layout(image, stream);

    std::size_t offset(Word address) const { return address - rule_link_base; }
};

TEST_F(Layout, TheStreamRunsToTheImagesLastByteFromTheWordAfterTheMessages)
{
    ASSERT_GT(image.size(), stream.size());
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), image.end() - static_cast<long>(stream.size())))
        << "the embedded stream is the image's tail";
    EXPECT_EQ(want.stream_start % 4, 0u);
    EXPECT_EQ(loader_test::symbols()["stream_start"], want.stream_start);
    EXPECT_EQ(loader_test::symbols()["stream_end"], want.stream_end);
}

TEST_F(Layout, MessagesFollowTheCodeEachOnAWordAndZeroPaddedTheEmptyOneFirst)
{
    ASSERT_GT(want.messages_start, rule_link_base) << "code comes first";
    std::set<std::string> seen;
    std::size_t at = offset(want.messages_start);
    const std::size_t end = offset(want.stream_start);
    while (at < end) {
        const auto nul = std::find(image.begin() + static_cast<long>(at), image.end(), 0);
        ASSERT_NE(nul, image.end());
        const std::string text(image.begin() + static_cast<long>(at), nul);
        if (seen.empty()) {
            ASSERT_EQ(text, "") << "the end marker comes first";
        }
        ASSERT_NE(std::find(messages.begin(), messages.end(), text), messages.end())
            << "unknown bytes at 0x" << std::hex << rule_link_base + at << ": \"" << text << "\"";
        ASSERT_TRUE(seen.insert(text).second) << "\"" << text << "\" twice";
        const std::size_t next = at + padded(text);
        ASSERT_LE(next, end);
        for (std::size_t k = at + text.size(); k < next; ++k)
            ASSERT_EQ(image[k], 0) << "padding at 0x" << std::hex << rule_link_base + k;
        at = next;
    }
    EXPECT_EQ(seen.size(), messages.size());
}

TEST_F(Layout, GlobalsOnTheNextLineAfterTheStreamAndTheStackAboveThem)
{
    const auto& syms = loader_test::symbols();
    EXPECT_EQ(syms["loader_globals"], want.loader_globals);
    EXPECT_EQ(syms["stack_top"], want.stack_top);
    EXPECT_EQ(syms["stream_cursor"], want.loader_globals);
    EXPECT_EQ(syms["lzma_properties"], want.loader_globals + 8);
    EXPECT_EQ(syms["kernel_size"], want.loader_globals + 24);
    EXPECT_EQ(syms["kernel_load_address"], want.loader_globals + 28);
}

// What the booted loader really used: its records at the expected globals, the
// work_area at the expected stack top and the kernel's stack pointer below it.
TEST_F(Layout, TheBootedLoaderKeepsItsRecordsWhereTheLayoutPutsThem)
{
    board::Board b(32);
    const auto placed = board::Image::from_elf_container(loader_test::build_dir() / "loader.elf");
    ASSERT_EQ(placed.load_address, rule_load_address);
    b.place(placed, want.messages_start - rule_link_base);
    const auto r = b.run(placed.entry, board::default_boot_args, 100'000'000);
    ASSERT_EQ(r.outcome, board::Outcome::handoff) << r.fault;

    EXPECT_EQ(b.reg(board::Reg::sp), want.stack_top - 16);
    const auto field = [&](Word offset) { return b.read_word(want.loader_globals + offset); };
    const std::uint8_t properties = stream[0];
    const Word size = Word{stream[5]} | Word{stream[6]} << 8 | Word{stream[7]} << 16 | Word{stream[8]} << 24;
    EXPECT_EQ(field(0), want.stream_size - 13) << "stream_cursor.remaining";
    EXPECT_EQ(field(4), want.stream_start + 13) << "stream_cursor.next";
    EXPECT_EQ(field(8), properties % 9u) << "lc";
    EXPECT_EQ(field(12), properties / 9u % 5u) << "lp";
    EXPECT_EQ(field(16), properties / 45u) << "pb";
    EXPECT_EQ(field(20), want.stack_top) << "work_area_address";
    EXPECT_EQ(field(24), size) << "kernel_size";
    EXPECT_EQ(field(28), rule_load_address) << "kernel_load_address";
}

}  // namespace
