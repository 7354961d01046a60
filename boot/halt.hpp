// halt, the loader's one fatal stop: the halt line, then a spin until reset.
// The header read and the decoder's data_error end in it.
#pragma once

extern "C" [[noreturn]] void halt();
