/*
 * Declares the cache maintenance that makes freshly written code fetchable.
 */
#pragma once

#include <stdint.h>

extern "C" void cache_sync_range(uint32_t start, uint32_t length);
