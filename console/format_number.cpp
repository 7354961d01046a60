// format_number: one number field (base 2 to 16, sign, width, padding) built
// in lp_Print's field buffer; lp_Print is its only caller.

#include "console.hpp"

// The digits come out least significant first, so the field is built
// backwards and turned round in place: no second buffer.
extern "C" int32_t format_number(char* buf, uint32_t value, uint32_t base, uint32_t negative,
                                 int32_t width, uint32_t left_adjust, char pad, uint32_t upper)
{
    const char letters = upper ? 'A' - 10 : 'a' - 10;
    char* p = buf;
    do {
        const uint32_t digit = value % base;
        value /= base;
        *p++ = static_cast<char>(digit + (digit < 10 ? '0' : letters));
    } while (value != 0);
    if (negative)
        *p++ = '-';
    const int32_t n = static_cast<int32_t>(p - buf);
    const int32_t length = n < width ? width : n;
    char* const end = buf + length;

    // A zero-filled negative number keeps its sign ahead of the zeros: the
    // zeros go over the sign and the sign moves to the far end, which the
    // turn brings to the front.
    const bool sign_first = (negative != 0) & (left_adjust == 0) & (pad == '0');
    const char fill = left_adjust ? ' ' : pad;
    for (p -= sign_first; p < end; ++p)
        *p = fill;
    if (sign_first)
        end[-1] = '-';

    // Left-adjusted, only the text turns; its spaces stay behind it.
    char* low = buf;
    char* high = (left_adjust ? buf + n : end) - 1;
    while (low < high) {
        const char c = *low;
        *low++ = *high;
        *high-- = c;
    }
    return length;
}
