/*
 * The loader's entry: the boot monitor calls the image's first byte from
 * wherever it placed it. No stack yet, a0..a3 belong to the kernel, so only
 * at, t0..t3, ra and sp are touched, and until the final jump every branch is
 * PC-relative and every address an absolute link-time constant.
 */
#include "layout.h"

#define CP0_COUNT    $9
#define CP0_COMPARE  $11
#define CP0_STATUS   $12
#define CP0_CAUSE    $13
#define CP0_CONFIG   $16
#define CP0_WATCHLO  $18
#define CP0_WATCHHI  $19

/* CU0 set; KSU, ERL, EXL and IE forced clear by the OR-then-XOR. */
#define STATUS_SET   0x1000001F
#define STATUS_FLIP  0x1F
#define CONFIG_K0_CACHEABLE 3

#define CACHE_D_HIT_WRITEBACK_INV 0x15
#define CACHE_I_HIT_INV           0x10

	.set	noreorder
	.set	noat
	.set	mips32r2

	.section .text.entry, "ax", @progbits
	.globl	startup
	.type	startup, @function
	.ent	startup
startup:
	mtc0	$zero, CP0_WATCHLO, 0
	mtc0	$zero, CP0_WATCHHI, 0
	mtc0	$zero, CP0_CAUSE

	mfc0	$t0, CP0_STATUS
	li	$t1, STATUS_SET
	or	$t0, $t0, $t1
	xori	$t0, $t0, STATUS_FLIP
	mtc0	$t0, CP0_STATUS
	ehb

	mfc0	$t0, CP0_CONFIG
	ins	$t0, $zero, 0, 3
	ori	$t0, $t0, CONFIG_K0_CACHEABLE
	mtc0	$t0, CP0_CONFIG
	mtc0	$zero, CP0_COUNT
	mtc0	$zero, CP0_COMPARE
	ehb

	/* ra receives where the probe really runs; its link address is a constant. */
	bal	probe
	nop
probe:
	la	$t0, probe
	subu	$t1, $ra, $t0
	beqz	$t1, clear_globals
	nop

	/* Upward word copy to link_base, the gap after the image included. */
	la	$t2, link_base
	addu	$t0, $t2, $t1
	la	$t3, loader_globals
copy:
	lw	$at, 0($t0)
	addiu	$t0, $t0, 4
	sw	$at, 0($t2)
	addiu	$t2, $t2, 4
	sltu	$t1, $t2, $t3
	bnez	$t1, copy
	nop

	/*
	 * cache_sync_range(link_base, loader_globals - link_base), walked here:
	 * both ends are line boundaries, and the C++ routine would use registers
	 * that startup must leave alone.
	 */
	la	$t2, link_base
sync_line:
	cache	CACHE_D_HIT_WRITEBACK_INV, 0($t2)
	cache	CACHE_I_HIT_INV, 0($t2)
	addiu	$t2, $t2, CACHE_LINE_SIZE
	sltu	$t1, $t2, $t3
	bnez	$t1, sync_line
	nop
	sync

clear_globals:
	.if LOADER_GLOBALS_SIZE != 32
	.error "loader_globals is cleared as eight words"
	.endif
	la	$t0, loader_globals
	sw	$zero, 0($t0)
	sw	$zero, 4($t0)
	sw	$zero, 8($t0)
	sw	$zero, 12($t0)
	sw	$zero, 16($t0)
	sw	$zero, 20($t0)
	sw	$zero, 24($t0)
	sw	$zero, 28($t0)

	la	$sp, stack_top - 16
	la	$t0, boot_sequence
	jr	$t0
	nop
	.end	startup
	.size	startup, . - startup
