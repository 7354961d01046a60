#pragma once

// The loader's one fatal stop: the halt line, then a spin until reset.
extern "C" [[noreturn]] void halt();
