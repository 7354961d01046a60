// Reading the embedded stream's header and decoding its body into the kernel region.
#pragma once

#include <stdint.h>

extern "C" {
uint8_t stream_read_byte();
uint8_t stream_read_header();
void split_properties(uint8_t properties);

// Returns only when the kernel stands decoded at KERNEL_LOAD_ADDRESS; a
// corrupt or short body ends inside, in data_error.
void lzma_decode_to_memory();

void work_area_init();
[[noreturn]] void data_error();
}
