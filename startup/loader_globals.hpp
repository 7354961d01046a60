// The loader's only writable globals: one 32-byte record that the link script
// places above the image and startup zeroes on every start.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "layout.h"

using Word = uint32_t;

struct StreamCursor {
    Word remaining;              // bytes of the stream not yet read
    const uint8_t* next;    // next unread byte
};

struct LzmaProperties {
    Word lc;
    Word lp;
    Word pb;
    Word* work_area_address;
};

struct LoaderGlobals {
    StreamCursor stream_cursor;
    LzmaProperties lzma_properties;
    Word kernel_size;
    Word kernel_load_address;
};

static_assert(sizeof(void*) == 4, "the loader is a 32-bit program");
static_assert(sizeof(LoaderGlobals) == LOADER_GLOBALS_SIZE);
static_assert(offsetof(LoaderGlobals, stream_cursor) == GLOBALS_STREAM_CURSOR);
static_assert(offsetof(LoaderGlobals, lzma_properties) == GLOBALS_LZMA_PROPERTIES);
static_assert(offsetof(LoaderGlobals, kernel_size) == GLOBALS_KERNEL_SIZE);
static_assert(offsetof(LoaderGlobals, kernel_load_address) == GLOBALS_KERNEL_LOAD_ADDRESS);

// Each field is its own symbol, placed by the link script inside loader_globals.
extern "C" {
extern LoaderGlobals loader_globals;
extern StreamCursor stream_cursor;
extern LzmaProperties lzma_properties;
extern Word kernel_size;
extern Word kernel_load_address;
}
