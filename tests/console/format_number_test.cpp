// format_number: the field it builds and that it touches nothing beyond it.
#include "console_board.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using board::Outcome;
using console_test::ConsoleBoard;
using console_test::Word;

// Runs the loader's format_number on the board, one table row at a time, and compares the returned
// length and the bytes with the expected field. A row holds the arguments in calling order, then
// that field. The buffer sits inside a larger area of guard bytes, so a write before or after the
// field shows up. The value is a magnitude; a minus sign comes only from the negative argument.
struct FieldCase {
    Word value, base, negative;
    std::int32_t width;
    Word left_adjust;
    char pad;
    Word upper;
    std::string field;
};

void PrintTo(const FieldCase& c, std::ostream* os)
{
    *os << "value 0x" << std::hex << c.value << std::dec << " base " << c.base << " negative "
        << c.negative << " width " << c.width << " left_adjust " << c.left_adjust << " pad 0x"
        << std::hex << (static_cast<unsigned>(c.pad) & 0xFF) << " upper " << c.upper << std::dec;
}

class FormatNumber : public testing::TestWithParam<FieldCase> {};

constexpr std::uint8_t guard = 0xA5;
constexpr std::size_t room = 320;  // the widest row needs 300 bytes

TEST_P(FormatNumber, BuildsTheFieldAndLeavesEveryOtherByte)
{
    const FieldCase& c = GetParam();
    ConsoleBoard b;
    const Word area = b.place(std::string(room + 8, static_cast<char>(guard)));
    const Word buf = area + 4;
    // The pad goes through uint8_t so that '\xff' arrives as 0xFF and is not sign-extended.
    const auto r = b.call("format_number", {buf, c.value, c.base, c.negative, static_cast<Word>(c.width),
                                            c.left_adjust, static_cast<std::uint8_t>(c.pad), c.upper});
    ASSERT_EQ(r.outcome, Outcome::returned) << r.fault;
    EXPECT_EQ(r.v0, c.field.size());
    const auto bytes = b.board.read(area, room + 8);
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 4 + c.field.size()), c.field);
    // The field begins at index 4. The byte right after it must still be the guard, so the routine
    // writes no NUL.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (i < 4 || i >= 4 + c.field.size()) {
            ASSERT_EQ(bytes[i], guard) << "byte " << static_cast<long>(i) - 4 << " of the buffer changed";
        }
}

// The sign counts towards the width. Zero padding goes between sign and digits (-0003), any other
// pad goes before the sign (***-3), and left adjustment always fills with spaces. A width of zero
// or less pads nothing, INT32_MIN included, which cannot be negated. Flags such as 0x100 and
// 0x80000000 have a zero low byte and must still count as set.
const FieldCase field_cases[] = {
    {0x80060000, 16, 0, 8, 0, '0', 0, "80060000"},
    {0, 16, 0, 0, 0, ' ', 0, "0"},
    {0, 8, 0, 5, 0, '0', 0, "00000"},
    {0xAB, 16, 0, 0, 0, ' ', 1, "AB"},
    {0xAB, 16, 0, 0, 0, ' ', 0, "ab"},
    {0xFEDCBA98, 16, 0, 0, 0, ' ', 0, "fedcba98"},
    {0x01234567, 16, 0, 0, 0, ' ', 2, "1234567"},
    {5, 2, 0, 0, 0, ' ', 0, "101"},
    {8, 8, 0, 0, 0, ' ', 0, "10"},
    {3, 10, 1, 5, 1, ' ', 0, "-3   "},
    {3, 10, 1, 5, 1, '0', 0, "-3   "},
    {3, 10, 1, 5, 0, '0', 0, "-0003"},
    {3, 10, 1, 5, 0, ' ', 0, "   -3"},
    {3, 10, 1, 3, 0, '0', 0, "-03"},
    {3, 10, 1, 1, 0, '0', 0, "-3"},
    {3, 10, 0, 5, 0, '0', 0, "00003"},
    {3, 10, 0, 5, 1, '0', 0, "3    "},
    {3, 10, 1, 5, 0, '*', 0, "***-3"},
    {123, 10, 0, -5, 0, '0', 0, "123"},
    {123, 10, 0, INT32_MIN, 0, '0', 0, "123"},
    {0xFFFFFFFF, 2, 1, 0, 0, ' ', 0, "-" + std::string(32, '1')},
    {0xFFFFFFFF, 10, 0, 0, 0, ' ', 0, "4294967295"},
    {0x80000000, 10, 1, 0, 0, ' ', 0, "-2147483648"},
    {0, 10, 1, 0, 0, ' ', 0, "-0"},
    {1, 10, 0, 300, 0, ' ', 0, std::string(299, ' ') + "1"},
    {1234, 10, 0, 6, 0x100, '0', 0, "1234  "},
    {42, 10, 1, 5, 0x100, '0', 0, "-42  "},
    {42, 10, 2, 4, 0, '0', 0, "-042"},
    {42, 10, 0x80000000, 4, 0, ' ', 0, " -42"},
    {0xBEEF, 16, 0, 6, 0, '0', 0x100, "00BEEF"},
    {255, 16, 0, 4, 0, '\xff', 0, "\xff\xff" "ff"},
    {12345, 10, 0, 5, 0, '0', 0, "12345"},
    {12345, 10, 1, 6, 0, '0', 0, "-12345"},
    {12345, 10, 1, 6, 1, ' ', 0, "-12345"},
    {35, 36, 0, 0, 0, ' ', 1, "Z"},
};

INSTANTIATE_TEST_SUITE_P(Table, FormatNumber, testing::ValuesIn(field_cases));

}  // namespace
