// The formatting engine through console_print: the text of every kind of
// conversion, the calls that reach the sink, the limits of 256 bytes with
// their fatal stop, and the stack that a message takes.
#include "console_board.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout.h"

namespace {

using namespace std::string_literals;
using board::Outcome;
using console_test::Arg;
using console_test::ConsoleBoard;
using console_test::SinkCall;
using console_test::Word;
using console_test::wire;

// Formats messages through console_print on the board and checks them from three sides: the text
// on the serial line, the separate calls that reach console_write, and the depth of stack used.
// The format and string arguments are first placed in RAM, and their addresses are passed as
// words. Tests that look at the calls go through Message, which turns the log on before it prints.
// A literal run or field of more than 256 bytes ends in the fatal text and a spin, so those cases
// expect a halt instead of a return.
const std::string fatal = "fatal error in lp_Print!";

struct PrintCase {
    std::string name;
    std::string fmt;
    // Negative numbers are given as words: Word(-3) is 0xFFFFFFFD, which %d prints as -3 and %u as
    // 4294967293.
    std::vector<Arg> args;
    std::string text;  // before the sink adds its carriage returns
    // Rows that return leave this out. In a halting row, text holds whatever was printed first,
    // followed by the fatal text.
    Outcome outcome = Outcome::returned;
};

void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class ConsolePrint : public testing::TestWithParam<PrintCase> {};

TEST_P(ConsolePrint, PrintsTheText)
{
    const PrintCase& c = GetParam();
    ConsoleBoard b;
    const auto r = b.print(c.fmt, c.args);
    ASSERT_EQ(r.outcome, c.outcome) << r.fault;
    // An exact match, so in a halting row it also shows that no part of the oversized piece was
    // printed.
    EXPECT_EQ(b.board.serial(), wire(c.text));
}

// The rows pin down the order in which a conversion is read: one l, one minus, one 0, the width, a
// point with its digits, then the conversion character. The first character that does not fit is
// itself taken as the conversion and printed, and what follows is plain text. So "%0-5d" gives
// "-5d", because the minus comes after the 0, and "%08lx" gives "lx". An unknown conversion takes
// no argument word: "%q%d" with 5 prints "q5".
std::vector<PrintCase> format_cases()
{
    // One string exactly at the limit and one just over it.
    const std::string s256(256, 's'), s257(257, 's');
    // The huge widths catch arithmetic that wraps: 4294967297 is 2^32 + 1 and would look like 1 in
    // 32 bits, while 2147483648 is negative as a signed word. Both must halt. The same widths on
    // an unknown conversion are harmless, since no field is built for it. A NUL from %c prints
    // nothing when it is the whole field, but goes out when padding makes the field longer.
    std::vector<PrintCase> cases = {
        {"HandOff", "Starting kernel at %08x...\n\n", {0x80060000u}, "Starting kernel at 80060000...\n\n"},
        {"Done", "done!\n", {}, "done!\n"},
        {"HexZeroPadded", "%08x", {0x80060000u}, "80060000"},
        {"HexZero", "%x", {0u}, "0"},
        {"HexUpperThenLower", "%X, then %x", {0xABu, 0xABu}, "AB, then ab"},
        {"SignedRight", "[%5d]", {Word(-3)}, "[   -3]"},
        {"SignedLeft", "[%-5d]", {Word(-3)}, "[-3   ]"},
        {"SignedZeroPadded", "%05d", {Word(-3)}, "-0003"},
        {"MinusWinsOverZero", "[%-05d]", {Word(-3)}, "[-3   ]"},
        {"MostNegative", "%d", {0x80000000u}, "-2147483648"},
        {"SignedZeroHasNoSign", "%d", {0u}, "0"},
        {"CapitalD", "%D", {Word(-42)}, "-42"},
        {"UnsignedMax", "%u", {0xFFFFFFFFu}, "4294967295"},
        {"CapitalU", "%U", {0xFFFFFFFFu}, "4294967295"},
        {"UnsignedIsNotSigned", "%u", {Word(-3)}, "4294967293"},
        {"Binary", "%b", {5u}, "101"},
        {"Octal", "%o", {8u}, "10"},
        {"CapitalO", "%O", {8u}, "10"},
        {"WidthNeverCuts", "%2d", {123u}, "123"},
        {"PrecisionIgnored", "[%5.3d]", {42u}, "[   42]"},
        // However many digits the precision has, none or several, they are
        // all read past and change nothing.
        {"PrecisionOfTwoDigits", "[%5.33d]", {3u}, "[    3]"},
        {"PrecisionLongerThanWidth", "[%2.12345d]", {7u}, "[ 7]"},
        {"PrecisionPastTheLimit", "[%.300x]", {0xABu}, "[ab]"},
        {"PrecisionWithoutDigits", "[%5.d]", {3u}, "[    3]"},
        {"CharPrecisionOfTwoDigits", "[%3.45c]", {Word('q')}, "[  q]"},
        {"CharPrecisionWithoutDigits", "[%-3.c]", {Word('q')}, "[q  ]"},
        {"StringPrecisionOfThreeDigits", "[%4.123s]", {"ab"s}, "[  ab]"},
        {"StringPrecisionLongerThanWidth", "[%-3.98765s]", {"ab"s}, "[ab ]"},
        {"LongFlagSkipped", "%l08x", {0x1234u}, "00001234"},
        {"ZeroFlagThenWidthZero", "%008x", {0x1234u}, "00001234"},
        {"LeftZeroPadsWithSpaces", "[%-08x]", {0x1234u}, "[1234    ]"},
        {"CharRight", "[%3c]", {Word('q')}, "[  q]"},
        {"CharLeft", "[%-3c]", {Word('q')}, "[q  ]"},
        {"CharZeroFlagIgnored", "[%05c]", {Word('q')}, "[    q]"},
        {"CharLowByteOnly", "%c", {0x7741u}, "A"},
        {"NulCharIsTheEndMarker", "a%cb", {0u}, "ab"},
        {"NulCharInWideField", "a%2c", {0u}, "a \0"s},
        {"NulCharLeft", "%-2c", {0u}, "\0 "s},
        {"StringRight", "[%5s]", {"ab"s}, "[   ab]"},
        {"StringLeft", "[%-5s]", {"ab"s}, "[ab   ]"},
        {"StringZeroFlagIgnored", "[%05s]", {"ab"s}, "[   ab]"},
        {"StringNeverCut", "%5.3s", {"abcdef"s}, "abcdef"},
        {"EmptyString", "[%s]", {""s}, "[]"},
        {"EmptyStringWidthOne", "[%1s]", {""s}, "[ ]"},
        {"StringNotFormattedAgain", "%s", {"5%d\n"s}, "5%d\n"},
        {"SecondLongFlag", "%08lx", {0x1234u}, "lx"},
        {"MinusAfterZero", "%0-5d", {7u}, "-5d"},
        {"SecondMinus", "%--5d", {7u}, "-5d"},
        {"ColonEndsTheWidth", "[%1:d]", {5u}, "[:d]"},
        {"DoubleLong", "%ll5d", {7u}, "l5d"},
        {"LongAfterFlag", "%-l8x", {7u}, "l8x"},
        {"Star", "%*d", {7u}, "*d"},
        {"SecondPoint", "%5.3.2d", {42u}, ".2d"},
        {"Plus", "%+d", {5u}, "+d"},
        {"Space", "% d", {5u}, " d"},
        {"Hash", "%#x", {5u}, "#x"},
        {"Percent", "%%", {}, "%"},
        {"LongPercent", "%l%", {}, "%"},
        {"OtherTakesNoWord", "%q%d", {5u}, "q5"},
        {"CapitalsPrintThemselves", "%B%C%S%i%p", {}, "BCSip"},
        {"HighByteConversion", "%\xe9!", {}, "\xe9!"},
        {"HighBytesLiteral", "\x80\xff\xe9", {}, "\x80\xff\xe9"},
        {"WideOtherIsNotFatal", "%257q", {}, "q"},
        {"EndsAfterPercent", "a%", {}, "a"},
        {"EndsAfterFlags", "a%-05", {}, "a"},
        {"EndsAfterLong", "a%l", {}, "a"},
        {"EndsAfterPoint", "a%3.", {}, "a"},
        {"Empty", "", {}, ""},
        {"WidthOnly", "%257", {}, ""},
        {"WordsInOrder", "%x %x %x %x %x %x", {1u, 2u, 3u, 4u, 5u, 6u}, "1 2 3 4 5 6"},
        {"MixedWords", "%s=%d%c%X", {"n"s, Word(-1), Word('/'), 0xC0FFEEu}, "n=-1/C0FFEE"},
        {"Literal256", std::string(256, 'L'), {}, std::string(256, 'L')},
        {"Literal257", std::string(257, 'L'), {}, fatal, Outcome::halted},
        {"Literal256AfterConversion", "%d" + std::string(256, 'L'), {5u}, "5" + std::string(256, 'L')},
        {"Literal256BeforeConversion", std::string(256, 'L') + "%d", {5u}, std::string(256, 'L') + "5"},
        {"Literal257BeforeConversion", std::string(257, 'L') + "%d", {5u}, fatal, Outcome::halted},
        {"FatalAfterText", "zzzzzzzzzz%d" + std::string(257, 'L'), {5u}, "zzzzzzzzzz5" + fatal,
         Outcome::halted},
        {"LongMessageOfShortRuns", std::string(200, 'a') + "%%" + std::string(200, 'b'), {},
         std::string(200, 'a') + "%" + std::string(200, 'b')},
        {"String256", "%s", {s256}, s256},
        {"String257", "%s", {s257}, fatal, Outcome::halted},
        {"String257AfterText", "ab%s", {s257}, "ab" + fatal, Outcome::halted},
        {"String256InWidth256", "%256s", {s256}, s256},
        {"Width2147483648", "%2147483648d", {5u}, fatal, Outcome::halted},
        {"Width4294967295", "%4294967295x", {5u}, fatal, Outcome::halted},
        {"Width4294967296", "%4294967296d", {5u}, fatal, Outcome::halted},
        {"Width4294967297", "%4294967297c", {Word('q')}, fatal, Outcome::halted},
        {"TwentyDigitWidth", "%99999999999999999999s", {"ab"s}, fatal, Outcome::halted},
        {"HugeWidthOther", "%4294967297q", {}, "q"},
        // A width is its whole run of digits, also when its first digits are
        // already the limit itself.
        {"Width2569Hex", "%2569x", {5u}, fatal, Outcome::halted},
        {"Width25600Char", "%25600c", {Word('q')}, fatal, Outcome::halted},
        {"LeftWidth2560String", "%-2560s", {"ab"s}, fatal, Outcome::halted},
    };

    // Every consuming conversion at 256 bytes, just past it, and at a width
    // whose first three digits are 256.
    struct Kind {
        char conversion;
        Arg arg;
        // The field without padding; the rows below add the spaces.
        std::string text;
    };
    // The number 10 reads differently in each base, and as a or A in hexadecimal, so a conversion
    // that used the wrong base or case would show.
    const Kind kinds[] = {{'b', 10u, "1010"}, {'o', 10u, "12"},  {'O', 10u, "12"}, {'u', 10u, "10"},
                          {'U', 10u, "10"},   {'d', 10u, "10"},  {'D', 10u, "10"}, {'x', 10u, "a"},
                          {'X', 10u, "A"},    {'c', Word('q'), "q"}, {'s', "ab"s, "ab"}};
    for (const Kind& k : kinds) {
        // Capitals come before 'a' in ASCII, so 'D' yields UpperD and 'd' yields LowerD.
        const std::string id = std::string(k.conversion >= 'a' ? "Lower" : "Upper") + k.conversion;
        // For 'x' this is 255 spaces and an "a": exactly 256 bytes, which must still print.
        cases.push_back({"Width256" + id, "%256"s + k.conversion, {k.arg},
                         std::string(256 - k.text.size(), ' ') + k.text});
        cases.push_back({"LeftWidth256" + id, "%-256"s + k.conversion, {k.arg},
                         k.text + std::string(256 - k.text.size(), ' ')});
        cases.push_back({"Width257" + id, "%257"s + k.conversion, {k.arg}, fatal, Outcome::halted});
        // The "<" is a literal run of its own and has already gone out when the field is refused,
        // so it stands before the fatal text.
        cases.push_back({"LeftWidth257" + id, "<%-257"s + k.conversion, {k.arg}, "<" + fatal,
                         Outcome::halted});
        cases.push_back({"Width2560" + id, "%2560"s + k.conversion, {k.arg}, fatal, Outcome::halted});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, ConsolePrint, testing::ValuesIn(format_cases()),
                         [](const auto& info) { return info.param.name; });

// The sink calls of one message, observed at console_write's first instruction.
struct Message {
    ConsoleBoard b;
    board::CallResult result;
    Message(std::string_view fmt, const std::vector<Arg>& args)
    {
        // Has to come before print, or the calls would pass unrecorded.
        b.log_sink_calls();
        result = b.print(fmt, args);
    }
    // Where the format lies in RAM. Literal runs are handed to the sink from there, so the tests
    // expect addresses of the form fmt() plus an offset.
    Word fmt() const { return b.last_format; }
    Word end_marker() const { return b.symbol("end_marker"); }
    // A field is built in lp_Print's frame on the loader's stack.
    bool on_stack(Word address) const { return address >= b.stack_bottom() && address < b.initial_sp(); }
};

// The first run is 19 bytes and "%08x" takes 4, so the second run starts at offset 23. The field's
// stack address is not fixed, so its length, bytes and location are checked one by one instead of
// as a whole SinkCall.
TEST(SinkCalls, HandOffLineIsThreePiecesAndTheEndMarker)
{
    Message m("Starting kernel at %08x...\n\n", {0x80060000u});
    ASSERT_EQ(m.result.outcome, Outcome::returned);
    ASSERT_EQ(m.b.sink_calls.size(), 4u);
    EXPECT_EQ(m.b.sink_calls[0], (SinkCall{0, m.fmt(), 19, "Starting kernel at "}));
    EXPECT_EQ(m.b.sink_calls[1].len, 8);
    EXPECT_EQ(m.b.sink_calls[1].bytes, "80060000");
    EXPECT_TRUE(m.on_stack(m.b.sink_calls[1].buf));
    EXPECT_EQ(m.b.sink_calls[2], (SinkCall{0, m.fmt() + 23, 5, "...\n\n"}));
    // The s suffix keeps the single NUL; as a plain literal, "\0" would turn into an empty string.
    EXPECT_EQ(m.b.sink_calls[3], (SinkCall{0, m.end_marker(), 1, "\0"s}));
}

// The runs before and after a conversion are sent even when they are empty, with a length of 0 and
// the address where they would have begun.
TEST(SinkCalls, EmptyRunsAroundALoneConversion)
{
    Message m("%08x", {0x80060000u});
    ASSERT_EQ(m.b.sink_calls.size(), 4u);
    EXPECT_EQ(m.b.sink_calls[0], (SinkCall{0, m.fmt(), 0, ""}));
    EXPECT_EQ(m.b.sink_calls[1].bytes, "80060000");
    EXPECT_EQ(m.b.sink_calls[2], (SinkCall{0, m.fmt() + 4, 0, ""}));
    EXPECT_EQ(m.b.sink_calls[3], (SinkCall{0, m.end_marker(), 1, "\0"s}));
}

TEST(SinkCalls, EmptyFormatIsAnEmptyRunAndTheEndMarker)
{
    Message m("", {});
    EXPECT_EQ(m.b.sink_calls,
              (std::vector<SinkCall>{{0, m.fmt(), 0, ""}, {0, m.end_marker(), 1, "\0"s}}));
    // The end marker reaches console_write but puts nothing on the UART.
    EXPECT_TRUE(m.b.board.uart_log().empty());
}

// Offsets in the format: the second percent sign is at 1, x at 2, q at 6 and the NUL at 7. An
// unknown conversion character is sent from its place in the format, and the width of 5 before q
// adds no padding. No empty run appears between the first conversion and the x.
TEST(SinkCalls, OtherConversionCharactersGoOutInPlace)
{
    Message m("%%x%-5q", {});
    EXPECT_EQ(m.b.sink_calls, (std::vector<SinkCall>{{0, m.fmt(), 0, ""},
                                                      {0, m.fmt() + 1, 1, "%"},
                                                      {0, m.fmt() + 2, 1, "x"},
                                                      {0, m.fmt() + 6, 1, "q"},
                                                      {0, m.fmt() + 7, 0, ""},
                                                      {0, m.end_marker(), 1, "\0"s}}));
}

// Even with nothing to print, the field is passed from the stack buffer and not from the
// argument's own address.
TEST(SinkCalls, EmptyStringIsAFieldOfLengthZero)
{
    Message m("[%s]", {""s});
    ASSERT_EQ(m.b.sink_calls.size(), 4u);
    EXPECT_EQ(m.b.sink_calls[1].len, 0);
    EXPECT_TRUE(m.on_stack(m.b.sink_calls[1].buf));
    EXPECT_EQ(m.b.sink_calls[2], (SinkCall{0, m.fmt() + 3, 1, "]"}));
}

// The field has the length and the byte of the end marker, and only its address differs. The
// engine must not stop there: the run "b" at offset 3 still follows, and the true marker comes
// last.
TEST(SinkCalls, NulCharacterFieldLooksLikeTheEndMarkerButTheMessageGoesOn)
{
    Message m("a%cb", {0u});
    ASSERT_EQ(m.b.sink_calls.size(), 4u);
    EXPECT_EQ(m.b.sink_calls[1].len, 1);
    EXPECT_EQ(m.b.sink_calls[1].bytes, "\0"s);
    EXPECT_EQ(m.b.sink_calls[2], (SinkCall{0, m.fmt() + 3, 1, "b"}));
    EXPECT_EQ(m.b.sink_calls[3].buf, m.end_marker());
}

// A format that ends inside a conversion ends the message at its NUL: the
// last run is the empty one there, and nothing past the NUL is taken.
class EndsInsideAConversion : public testing::TestWithParam<const char*> {};

TEST_P(EndsInsideAConversion, LastRunIsEmptyAtTheNul)
{
    const std::string fmt = GetParam();
    Message m(fmt, {});
    ASSERT_EQ(m.result.outcome, Outcome::returned) << m.result.fault;
    // fmt.size() is the offset of the NUL. There is no call for the unfinished conversion, only
    // the empty run and the marker.
    EXPECT_EQ(m.b.sink_calls, (std::vector<SinkCall>{{0, m.fmt(), 1, "a"},
                                                      {0, m.fmt() + Word(fmt.size()), 0, ""},
                                                      {0, m.end_marker(), 1, "\0"s}}));
}

// The formats break off after the percent sign, the flags, the l, the point and the precision
// digits.
INSTANTIATE_TEST_SUITE_P(Formats, EndsInsideAConversion,
                         testing::Values("a%", "a%-05", "a%l", "a%3.", "a%3.45"));

TEST(EndMarker, IsTheImagesFirstStringAndEmpty)
{
    ConsoleBoard b;
    const Word marker = b.symbol("end_marker");
    // Message strings are aligned to words. The loop then checks that each routine ends at or
    // before the marker; equality is allowed because the strings may start right where the code
    // stops.
    EXPECT_EQ(marker % 4, 0u);
    EXPECT_EQ(b.board.read(marker, 1)[0], 0);
    // The messages follow the code; the first of them is the marker.
    for (const char* routine : {"startup", "uart_put_char", "console_write", "format_number",
                                "lp_Print", "console_print"})
        EXPECT_LE(b.symbol(routine) + loader_test::symbols().size_of(routine), marker) << routine;
    EXPECT_LT(marker, b.symbol("lp_print_fatal_message"));
}

// The fatal stop: its text straight to the sink, nothing after it, then a spin
// of its own (not the halt routine's).
struct FatalCase {
    std::string name;
    std::string fmt;
    std::vector<Arg> args;
    std::vector<std::string> before;  // the pieces written ahead of the fatal text
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalStop : public testing::TestWithParam<FatalCase> {};

// Checks the pieces sent before the stop, the stop itself, and then that the processor really
// stays there.
TEST_P(FatalStop, WritesItsTextAndSpinsWithNothingAfter)
{
    const FatalCase& c = GetParam();
    Message m(c.fmt, c.args);
    ASSERT_EQ(m.result.outcome, Outcome::halted) << m.result.fault;
    const auto& calls = m.b.sink_calls;
    // Exactly one call beyond the earlier pieces, so a fatal message is not followed by the end
    // marker.
    ASSERT_EQ(calls.size(), c.before.size() + 1);
    for (std::size_t i = 0; i < c.before.size(); ++i)
        EXPECT_EQ(calls[i].bytes, c.before[i]) << "piece " << i;
    // The text is sent straight from the image, 24 bytes without its NUL, and not from the stack
    // buffer.
    EXPECT_EQ(calls.back(), (SinkCall{0, m.b.symbol("lp_print_fatal_message"), 24, fatal}));
    std::string text;
    for (const auto& piece : c.before)
        text += piece;
    // None of these pieces contains a newline, so the text needs no wire conversion.
    EXPECT_EQ(m.b.board.serial(), text + fatal);

    // Still spinning after many more instructions, and not in halt.
    const Word spin = m.result.pc;
    // An image without a halt symbol skips this check.
    if (const auto halt = loader_test::symbols().find("halt")) {
        EXPECT_FALSE(spin >= *halt && spin < *halt + loader_test::symbols().size_of("halt"));
    }
    // Starts again at the address where the first run stopped. The same pc and unchanged serial
    // text show a loop that does nothing more.
    const auto again = m.b.board.call(spin, {}, m.b.initial_sp(), 10'000);
    EXPECT_EQ(again.outcome, Outcome::halted);
    EXPECT_EQ(again.pc, spin);
    EXPECT_EQ(m.b.board.serial(), text + fatal);
}

// One row for each way past the limit: a literal run, a number, a character, a string too wide and
// a string too long. The list of earlier pieces holds only complete ones, since an oversized run
// or field is refused before any of it is sent.
const FatalCase fatal_cases[] = {
    {"LiteralRun", std::string(257, 'L'), {}, {}},
    {"LiteralRunAfterConversion", "zzzzzzzzzz%d" + std::string(257, 'L'), {5u}, {"zzzzzzzzzz", "5"}},
    {"Number", "ab%257d", {5u}, {"ab"}},
    {"Character", "ab%257c", {Word('q')}, {"ab"}},
    {"StringWidth", "ab%257s", {"q"s}, {"ab"}},
    {"StringLength", "ab%s", {std::string(257, 's')}, {"ab"}},
};

INSTANTIATE_TEST_SUITE_P(Table, FatalStop, testing::ValuesIn(fatal_cases),
                         [](const auto& info) { return info.param.name; });

// The deepest stack of a message as boot_sequence prints one: console_print,
// lp_Print, console_write, uart_put_char, from console_print's entry down.
TEST(Stack, HandOffMessageStaysWellInsideTheStack)
{
    ConsoleBoard b;
    constexpr std::uint8_t pattern = 0x5A;
    const Word bottom = b.stack_bottom();
    // Paints the stack from its lowest address up to the sp of the call, so that whatever the call
    // writes can be told from what it leaves alone.
    b.board.fill(bottom, b.initial_sp() - bottom, pattern);
    ASSERT_EQ(b.print("Starting kernel at %08x...\n\n", {0x80060000u}).outcome, Outcome::returned);
    const auto stack = b.board.read(bottom, b.initial_sp() - bottom);
    // Scans upwards from the bottom; the first byte that differs marks the deepest write.
    std::size_t lowest = 0;
    while (lowest < stack.size() && stack[lowest] == pattern)
        ++lowest;
    // Rounds down to the start of a word: a first change at offset 1001 counts from 1000. Space
    // that is reserved but never written below that point is not included.
    const Word used = b.initial_sp() - (bottom + static_cast<Word>(lowest & ~std::size_t{3}));
    RecordProperty("stack_bytes", static_cast<int>(used));
    std::printf("stack below console_print's entry: %u bytes\n", used);
    EXPECT_GT(used, 256u);  // field_buffer lies in lp_Print's frame
    EXPECT_LT(used, 500u);
}

}  // namespace
