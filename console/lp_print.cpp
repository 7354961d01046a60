// lp_Print, the formatting engine behind console_print: literal runs handed to
// the sink in place, conversions built in a field buffer on the stack, and
// its own fatal stop for a run or field past 256 bytes.

#include "console.hpp"
#include "message.hpp"

// Closes every message; the link step puts it first among the messages.
extern "C" [[gnu::section(".rodata.messages.first"), gnu::aligned(4)]] const char end_marker[] = "";
extern "C" LOADER_MESSAGE const char lp_print_fatal_message[] = "fatal error in lp_Print!";

namespace {

// The longest literal run and the longest field, in bytes.
constexpr uint32_t piece_limit = 256;

// Past the limit there is no way on: say so straight to the sink and stop.
[[noreturn, gnu::noinline]] void fatal_stop()
{
    console_write(0, lp_print_fatal_message, sizeof lp_print_fatal_message - 1);
    for (;;)
        asm volatile("");
}

[[gnu::always_inline]] inline bool is_digit(char c)
{
    return static_cast<unsigned char>(c - '0') < 10;
}

// 0 for a conversion that is not a number. Of 'b' only the lower case is one.
uint32_t number_base(char conversion)
{
    const char lower = static_cast<char>(conversion | 0x20);
    if (conversion == 'b')
        return 2;
    if (lower == 'o')
        return 8;
    if (lower == 'u' || lower == 'd')
        return 10;
    if (lower == 'x')
        return 16;
    return 0;
}

}  // namespace

extern "C" void lp_Print(const char* fmt, va_list ap)
{
    char field_buffer[piece_limit];
    for (;;) {
        const char* const run = fmt;
        while (*fmt != '\0' && *fmt != '%')
            ++fmt;
        const uint32_t run_length = static_cast<uint32_t>(fmt - run);
        if (run_length > piece_limit)
            fatal_stop();
        console_write(0, run, static_cast<int32_t>(run_length));
        if (*fmt == '\0')
            break;
        ++fmt;

        // Each element is looked for once, at its own place only.
        if (*fmt == 'l')
            ++fmt;
        uint32_t left_adjust = 0;
        if (*fmt == '-') {
            left_adjust = 1;
            ++fmt;
        }
        char pad = ' ';
        if (*fmt == '0') {
            pad = '0';
            ++fmt;
        }
        // Once over the limit the width stops growing: however many digits
        // follow, it stays over the limit and never wraps round.
        uint32_t width = 0;
        for (; is_digit(*fmt); ++fmt)
            if (width <= piece_limit)
                width = width * 10 + static_cast<uint32_t>(*fmt - '0');
        if (*fmt == '.') {
            ++fmt;
            while (is_digit(*fmt))
                ++fmt;
        }

        const char conversion = *fmt;
        if (conversion == '\0')
            continue;
        const char* const conversion_at = fmt++;

        uint32_t length;
        if (const uint32_t base = number_base(conversion)) {
            uint32_t value = va_arg(ap, uint32_t);
            const uint32_t negative = (conversion | 0x20) == 'd' && static_cast<int32_t>(value) < 0;
            if (negative)
                value = 0u - value;
            if (width > piece_limit)
                fatal_stop();
            length = static_cast<uint32_t>(format_number(field_buffer, value, base, negative,
                                                         static_cast<int32_t>(width), left_adjust,
                                                         pad, conversion == 'X'));
        } else {
            // A character is a one-byte text; either text is padded with
            // spaces only and never cut.
            char c;
            const char* text;
            uint32_t text_length = 1;
            if (conversion == 'c') {
                c = static_cast<char>(va_arg(ap, uint32_t));
                text = &c;
            } else if (conversion == 's') {
                text = va_arg(ap, const char*);
                text_length = 0;
                while (text[text_length] != '\0')
                    ++text_length;
            } else {
                console_write(0, conversion_at, 1);
                continue;
            }
            length = width > text_length ? width : text_length;
            if (length > piece_limit)
                fatal_stop();
            const uint32_t start = left_adjust ? 0 : length - text_length;
            for (uint32_t i = 0; i < length; ++i)
                field_buffer[i] = ' ';
            for (uint32_t i = 0; i < text_length; ++i)
                field_buffer[start + i] = text[i];
        }
        console_write(0, field_buffer, static_cast<int32_t>(length));
    }
    console_write(0, end_marker, 1);
}
