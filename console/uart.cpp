// uart_put_char: one character to the SoC's UART, polled through kseg1.
// console_write is its only caller.

#include "console.hpp"
#include "layout.h"

namespace {

constexpr uintptr_t transmit_holding = UART_BASE + 0x00;
constexpr uintptr_t line_status = UART_BASE + 0x14;
constexpr uint32_t holding_empty = 0x20;

[[gnu::always_inline]] inline volatile uint32_t& uart_register(uintptr_t address)
{
    return *reinterpret_cast<volatile uint32_t*>(address);
}

[[gnu::always_inline]] inline void wait_holding_empty()
{
    while ((uart_register(line_status) & holding_empty) == 0) {
    }
}

}  // namespace

// Waiting after the store as well keeps at most one character in the UART,
// whatever FIFO set-up the boot monitor left behind.
extern "C" void uart_put_char(int32_t c)
{
    wait_holding_empty();
    uart_register(transmit_holding) = static_cast<uint32_t>(c);
    wait_holding_empty();
}
