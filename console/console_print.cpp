// console_print: the one way the loader prints, a format and its argument
// words handed to lp_Print. boot_sequence, the decoder and halt call it.

#include "console.hpp"

extern "C" void console_print(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    lp_Print(fmt, ap);
    va_end(ap);
}
