// console_write: the output sink that lp_Print writes every run and field to;
// it sends a carriage return after each line feed, through uart_put_char.

#include "console.hpp"

// lp_Print closes every message with a lone NUL byte; it writes nothing.
extern "C" void console_write(uint32_t, const char* buf, int32_t len)
{
    if (len == 1 && buf[0] == '\0')
        return;
    if (len <= 0)
        return;
    const char* const end = buf + len;
    do {
        const signed char c = static_cast<signed char>(*buf++);
        uart_put_char(c);
        if (c == '\n')
            uart_put_char('\r');
    } while (buf != end);
}
