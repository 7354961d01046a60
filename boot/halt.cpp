// halt: the halt line through console_print, then a spin that only a reset
// ends. A bad properties byte and data_error end here.

#include "halt.hpp"

#include "console.hpp"
#include "message.hpp"

extern "C" LOADER_MESSAGE const char halt_message[] = "\nSystem halted!\n";

extern "C" [[noreturn]] void halt()
{
    console_print(halt_message);
    // Interrupts stay off, so only a reset leaves this.
    for (;;)
        asm volatile("");
}
