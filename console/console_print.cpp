/*
 * Hands a variable argument list to lp_Print, which formats it.
 */
#include "console.hpp"

extern "C" void console_print(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    lp_Print(fmt, ap);
    va_end(ap);
}
