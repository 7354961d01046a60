// Addresses that the link step fixes, as the code sees them.
#pragma once

#include <stdint.h>

extern "C" {
extern const uint8_t link_base[];
extern const uint8_t stream_start[];
extern const uint8_t stream_end[];
extern uint32_t stack_top[];   // the work_area begins here
}
