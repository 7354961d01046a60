// The cache sync that startup and boot_sequence run before code just written
// is fetched.
#pragma once

#include <stdint.h>

extern "C" void cache_sync_range(uint32_t start, uint32_t length);
