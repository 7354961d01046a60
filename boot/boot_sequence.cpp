// The road of one boot, from startup's jump to the jump into the kernel.
#include "cache_sync.hpp"
#include "console.hpp"
#include "layout.h"
#include "link_layout.hpp"
#include "loader_globals.hpp"
#include "lzma.hpp"
#include "message.hpp"

extern "C" LOADER_MESSAGE const char banner_message[] = "\n\nKelvane kernel loader for AR7XXX/AR9XXX\n";
extern "C" LOADER_MESSAGE const char notice_message[] = "Booting the built-in kernel.\n";
extern "C" LOADER_MESSAGE const char decompressing_message[] = "Decompressing kernel... ";
extern "C" LOADER_MESSAGE const char done_message[] = "done!\n";
extern "C" LOADER_MESSAGE const char starting_message[] = "Starting kernel at %08x...\n\n";

namespace {

// t9 carries the entry address, as position-independent kernel entry code expects;
// the frame is released by resetting sp to its initial value right before the jump.
[[gnu::always_inline, noreturn]] inline void enter_kernel(Word entry, const volatile Word* boot_args)
{
    register Word target asm("$25") = entry;
    asm volatile(
        ".set	push\n\t"
        ".set	noreorder\n\t"
        "lw	$4, 0(%1)\n\t"
        "lw	$5, 4(%1)\n\t"
        "lw	$6, 8(%1)\n\t"
        "lw	$7, 12(%1)\n\t"
        "lui	$sp, %%hi(stack_top - 16)\n\t"
        "addiu	$sp, $sp, %%lo(stack_top - 16)\n\t"
        "jr	$25\n\t"
        "nop\n\t"
        ".set	pop"
        :
        : "r"(target), "r"(boot_args)
        : "$4", "$5", "$6", "$7", "memory");
    __builtin_unreachable();
}

}  // namespace

extern "C" [[noreturn]] void boot_sequence(Word a0, Word a1, Word a2, Word a3)
{
    // Kept in the frame: every call below may change the argument registers.
    volatile Word boot_args[4] = {a0, a1, a2, a3};

    console_print(banner_message);
    console_print(notice_message);

    kernel_load_address = KERNEL_LOAD_ADDRESS;
    stream_cursor.next = stream_start;
    stream_cursor.remaining = static_cast<Word>(stream_end - stream_start);

    split_properties(stream_read_header());
    console_print(decompressing_message);
    lzma_decode_to_memory();
    console_print(done_message);

    const Word entry = kernel_load_address;
    cache_sync_range(entry, kernel_size);
    console_print(starting_message, entry);
    enter_kernel(entry, boot_args);
}
