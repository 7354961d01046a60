// The serial console: every message of the loader leaves through console_print.
#pragma once

#include <stdarg.h>
#include <stdint.h>

extern "C" {
void uart_put_char(int32_t c);
void console_write(uint32_t arg, const char* buf, int32_t len);
int32_t format_number(char* buf, uint32_t value, uint32_t base, uint32_t negative, int32_t width,
                      uint32_t left_adjust, char pad, uint32_t upper);
void lp_Print(const char* fmt, va_list ap);
void console_print(const char* fmt, ...);
}
