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
