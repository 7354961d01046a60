// Reading the embedded stream's header and decoding its body into the kernel region.
#pragma once

#include <stdint.h>

extern "C" {
uint8_t stream_read_byte();
uint8_t stream_read_header();
void split_properties(uint8_t properties);
void lzma_decode_to_memory();
}
