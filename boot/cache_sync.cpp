// cache_sync_range: data lines written back, instruction lines dropped, over a
// range. startup runs it over its copy, boot_sequence over the decoded kernel.

#include "cache_sync.hpp"

#include "layout.h"

namespace {

constexpr uint32_t line_mask = ~uint32_t{CACHE_LINE_SIZE - 1};

}  // namespace

// Every line holding a byte of the range: data written back and invalidated,
// then the instruction line dropped, so fetches see what was just written.
// No barrier here: each caller decides whether one follows.
extern "C" void cache_sync_range(uint32_t start, uint32_t length)
{
    if (length == 0)
        return;
    uint32_t line = start & line_mask;
    const uint32_t last = (start + length - 1) & line_mask;
    for (;;) {
        asm volatile("cache 0x15, 0(%0)\n\tcache 0x10, 0(%0)" : : "r"(line) : "memory");
        if (line == last)
            break;
        line += CACHE_LINE_SIZE;
    }
}
