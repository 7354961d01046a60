/*
 * The loader's build-time constants, in one place. Plain defines so that the
 * link scripts, the assembly, the loader's C++ and the host tools all read the
 * same numbers.
 */
#ifndef KELVANE_LAYOUT_H
#define KELVANE_LAYOUT_H

/* Where the image is linked to run: kseg0, cached, a 32-byte boundary. */
#define LINK_BASE 0x81800000

/* Where the kernel is decoded and entered; also where the container places the image. */
#define KERNEL_LOAD_ADDRESS 0x80060000

/* The SoC's UART, reached uncached through kseg1. */
#define UART_BASE 0xB8020000

#define STACK_SIZE 8192
#define CACHE_LINE_SIZE 32
#define LOADER_GLOBALS_SIZE 32

/* Byte offsets of the fields of loader_globals, in their fixed order. */
#define GLOBALS_STREAM_CURSOR 0
#define GLOBALS_LZMA_PROPERTIES 8
#define GLOBALS_KERNEL_SIZE 24
#define GLOBALS_KERNEL_LOAD_ADDRESS 28

/* The stream's decoded size may not take the kernel region past LINK_BASE. */
#define KERNEL_SIZE_MAX (LINK_BASE - KERNEL_LOAD_ADDRESS)

#endif
