// The serial sink: what console_write and uart_put_char put on the line, the
// words they store and the order of their UART accesses.
#include "console_board.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using board::Outcome;
using board::UartAccess;
using console_test::ConsoleBoard;
using console_test::Word;

using Kind = UartAccess::Kind;

// With a UART that is always ready: read, store, read for every byte on the line.
std::vector<UartAccess> ready_accesses(const std::string& line)
{
    // The line passed in must already contain the carriage returns, because each of them has its
    // own three accesses.
    std::vector<UartAccess> log;
    for (char c : line) {
        log.push_back({Kind::status_read, 0x60});
        // The signed char step makes the result the same on hosts where plain char is unsigned:
        // 0x80 becomes 0xFFFFFF80 and 'A' stays 0x41.
        log.push_back({Kind::transmit, static_cast<Word>(static_cast<std::int32_t>(static_cast<signed char>(c)))});
        log.push_back({Kind::status_read, 0x60});
    }
    return log;
}

void expect_accesses(const std::vector<UartAccess>& actual, const std::vector<UartAccess>& expected)
{
    // Equal sizes are required first, since the loop indexes both logs by the expected length.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].kind, expected[i].kind) << "access " << i;
        EXPECT_EQ(actual[i].value, expected[i].value) << "access " << i;
    }
}

// One call of console_write and the exact bytes it must put on the line, carriage returns
// included.
struct WriteCase {
    const char* name;
    std::string buf;  // placed in RAM; may hold more bytes than len
    std::int32_t len;
    std::string line;
};

class ConsoleWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(ConsoleWrite, PutsExactlyTheseBytesOnTheLine)
{
    const WriteCase& c = GetParam();
    // The first argument must have no influence, so a zero and a nonzero word have to give the
    // same line and the same accesses.
    for (Word arg : {0u, 0xDEADBEEFu}) {
        // A new board for each argument keeps the serial text and both logs to a single call.
        ConsoleBoard b;
        const Word buf = b.place(c.buf);
        // The margin of 16 bytes on both sides catches reads just outside the buffer and stays
        // within the guard gap that follows a placed piece.
        b.board.watch({buf - 16, buf + static_cast<Word>(c.buf.size()) + 16});
        const auto r = b.call("console_write", {arg, buf, static_cast<Word>(c.len)});
        ASSERT_EQ(r.outcome, Outcome::returned) << r.fault;
        EXPECT_EQ(b.board.serial(), c.line) << "arg " << arg;
        expect_accesses(b.board.uart_log(), ready_accesses(c.line));

        // Only the first len bytes are read, none of them for len <= 0.
        const Word end = buf + static_cast<Word>(c.len > 0 ? c.len : 0);
        for (const auto& access : b.board.watched()) {
            EXPECT_FALSE(access.write) << "store at " << std::hex << access.address;
            // The whole access has to fit, so a word read that begins inside the buffer and runs
            // past len fails. For len of 0 or less, end equals buf and no read can pass.
            EXPECT_TRUE(access.address >= buf && access.address + access.size <= end)
                << "read of " << access.size << " bytes at 0x" << std::hex << access.address;
        }
    }
}

// A NUL is dropped only when it is the whole message; in a longer one it goes out like other
// bytes. A line feed is followed by a carriage return, while a carriage return in the input adds
// nothing, so \r\n becomes \r\n\r.
const WriteCase write_cases[] = {
    {"EndMarker", "\0"s, 1, ""},
    {"EndMarkerAmongOtherBytes", "\0A"s, 1, ""},
    {"OneLetter", "A", 1, "A"},
    {"LineFeed", "\n", 1, "\n\r"},
    {"LengthZero", "AB", 0, ""},
    {"LengthMinusOne", "AB", -1, ""},
    {"MostNegativeLength", "AB", INT32_MIN, ""},
    {"Done", "done!\n", 6, "done!\n\r"},
    {"CarriageReturnGetsNothing", "\r\n", 2, "\r\n\r"},
    {"TwoLineFeeds", "\n\n", 2, "\n\r\n\r"},
    {"NulThenLetter", "\0A"s, 2, "\0A"s},
    {"LetterThenNul", "A\0"s, 2, "A\0"s},
    {"TwoNuls", "\0\0"s, 2, "\0\0"s},
    {"HighBytes", "\x80\xff\x8a", 3, "\x80\xff\x8a"},
    {"StopsAtLength", "hi", 1, "h"},
    {"FatalText", "fatal error in lp_Print!", 24, "fatal error in lp_Print!"},
};

INSTANTIATE_TEST_SUITE_P(Table, ConsoleWrite, testing::ValuesIn(write_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The stored words, not just the serial bytes, are checked here: a byte with its top bit set fills
// the upper 24 bits with ones, while 0x7F stays as it is.
TEST(ConsoleWrite, StoresHighBytesWidenedAsSigned)
{
    ConsoleBoard b;
    const Word buf = b.place("\x80\xff\x8a\x7f");
    ASSERT_EQ(b.call("console_write", {0, buf, 4}).outcome, Outcome::returned);
    std::vector<Word> stored;
    for (const auto& a : b.board.uart_log())
        if (a.kind == Kind::transmit)
            stored.push_back(a.value);
    EXPECT_EQ(stored, (std::vector<Word>{0xFFFFFF80, 0xFFFFFFFF, 0xFFFFFF8A, 0x7F}));
}

// Each of the two characters has its own wait before and after its store, which gives six accesses
// for one byte of input.
TEST(ConsoleWrite, SendsTheCarriageReturnAsItsOwnWord)
{
    ConsoleBoard b;
    const Word buf = b.place("\n");
    ASSERT_EQ(b.call("console_write", {0, buf, 1}).outcome, Outcome::returned);
    expect_accesses(b.board.uart_log(), {{Kind::status_read, 0x60}, {Kind::transmit, 0x0A},
                                         {Kind::status_read, 0x60}, {Kind::status_read, 0x60},
                                         {Kind::transmit, 0x0D}, {Kind::status_read, 0x60}});
}

// uart_put_char with the line status scripted: it waits for bit 0x20 alone,
// before the store and again after it.
struct WaitCase {
    // When the scripted readings run out, the status reads 0x60 again. That is why the rows expect
    // such a read after a short script or with none at all.
    const char* name;
    std::vector<Word> readings;
    Word c;
    std::vector<UartAccess> accesses;
};

class UartPutChar : public testing::TestWithParam<WaitCase> {};

TEST_P(UartPutChar, WaitsForTheHoldingRegisterBeforeAndAfterTheStore)
{
    const WaitCase& c = GetParam();
    ConsoleBoard b;
    // The script must be in place before the call, because the first status read already consumes
    // from it.
    b.board.script_line_status(c.readings);
    const auto r = b.call("uart_put_char", {c.c});
    ASSERT_EQ(r.outcome, Outcome::returned) << r.fault;
    expect_accesses(b.board.uart_log(), c.accesses);
}

// The values 0x5F and 0xDF have many bits set but not 0x20, so they must keep the routine waiting,
// while 0x20 alone releases it. In the second wait of WaitAfterTheStore, 0x00, 0x01 and 0x40 hold
// it and 0x20 ends it.
const WaitCase wait_cases[] = {
    {"Ready", {}, 'A', {{Kind::status_read, 0x60}, {Kind::transmit, 'A'}, {Kind::status_read, 0x60}}},
    {"ThreeReadsBeforeTheStore",
     {0x00, 0x00, 0x60},
     'A',
     {{Kind::status_read, 0x00}, {Kind::status_read, 0x00}, {Kind::status_read, 0x60},
      {Kind::transmit, 'A'}, {Kind::status_read, 0x60}}},
    {"WaitAfterTheStore",
     {0x60, 0x00, 0x01, 0x40, 0x20},
     'A',
     {{Kind::status_read, 0x60}, {Kind::transmit, 'A'}, {Kind::status_read, 0x00},
      {Kind::status_read, 0x01}, {Kind::status_read, 0x40}, {Kind::status_read, 0x20}}},
    {"TransmitterEmptyAloneIsNotReady",
     {0x40, 0x5F, 0x20, 0xDF, 0x20},
     'A',
     {{Kind::status_read, 0x40}, {Kind::status_read, 0x5F}, {Kind::status_read, 0x20},
      {Kind::transmit, 'A'}, {Kind::status_read, 0xDF}, {Kind::status_read, 0x20}}},
    {"StoresTheWordItIsGiven",
     {},
     0xFFFFFF80,
     {{Kind::status_read, 0x60}, {Kind::transmit, 0xFFFFFF80}, {Kind::status_read, 0x60}}},
};

INSTANTIATE_TEST_SUITE_P(Table, UartPutChar, testing::ValuesIn(wait_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UartPutChar, KeepsWaitingAsLongAsBit0x20StaysClear)
{
    // No count and no time-out: a thousand readings without the bit hold it
    // back before the store, and as many hold it back after the store.
    constexpr std::size_t busy = 1000;
    // The first round delays the store, the second delays the return after it.
    for (const bool after_store : {false, true}) {
        ConsoleBoard b;
        std::vector<Word> readings(busy, 0xDF);
        // A ready reading in front lets the store through at once, so the busy readings all fall
        // into the second wait.
        if (after_store)
            readings.insert(readings.begin(), 0x20);
        b.board.script_line_status(readings);
        ASSERT_EQ(b.call("uart_put_char", {'A'}).outcome, Outcome::returned);
        const auto& log = b.board.uart_log();
        // Besides the busy readings there are two ready ones and the store.
        ASSERT_EQ(log.size(), busy + 3);
        // In the first round the busy readings take 0 to 999 and the ready one 1000, so the store
        // is access 1001.
        const std::size_t store = after_store ? 1 : busy + 1;
        for (std::size_t i = 0; i < log.size(); ++i)
            EXPECT_EQ(log[i].kind, i == store ? Kind::transmit : Kind::status_read) << "access " << i;
    }
}

}  // namespace
