#include "loader_globals.hpp"

// Entered by startup's jump with the boot monitor's words still in a0..a3.
extern "C" [[noreturn]] void boot_sequence(Word, Word, Word, Word)
{
    for (;;)
        asm volatile("");
}
