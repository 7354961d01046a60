/*
 * A stand-in loader for bootsim's tests, run at link_base: it plants a spin
 * loop at the kernel load address and jumps there, with a stream header that
 * sizes the kernel region at 8 bytes. Its stores stand for the decoder's
 * output. STRAY makes it write one word past that; READ_AHEAD makes it read
 * the second word before writing it.
 */
#include "layout.h"
	.set	noreorder
	.text
	.globl	startup, lzma_decode_to_memory
startup:
lzma_decode_to_memory:
	lui	$t0, %hi(KERNEL_LOAD_ADDRESS)
	lui	$t1, 0x1000
	ori	$t1, $t1, 0xffff
	sw	$t1, 0($t0)
#ifdef READ_AHEAD
	lw	$t2, 4($t0)
#endif
	sw	$zero, 4($t0)
#ifdef STRAY
	sw	$zero, 8($t0)
#endif
	jr	$t0
	nop
	.align	2
	.globl	header
header:
	.byte	0x5d, 0, 0, 0x80, 0	/* lc 3, lp 0, pb 2; 8 MiB dictionary */
	.byte	8, 0, 0, 0, 0, 0, 0, 0	/* 8 bytes decoded */
	.byte	0, 0x11, 0x22		/* body */
