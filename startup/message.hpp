// The image's message strings sit together right after the code, each on a
// word boundary and zero-padded to the next one.
#pragma once

#define LOADER_MESSAGE [[gnu::section(".rodata.messages"), gnu::aligned(4)]]
