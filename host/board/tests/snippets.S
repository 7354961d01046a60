/* Small routines for the board's own tests, called with o32 arguments. */
	.set	noreorder
	.set	mips32r2
	.text

#include "layout.h"

	.globl	uart_store_word
uart_store_word:		/* stores a0 in the transmit holding register */
	lui	$t0, %hi(UART_BASE)
	sw	$a0, 0($t0)
	jr	$ra
	nop

/* One wrong access each, at the labelled instruction. */
	.globl	uart_sb, uart_sb_at
uart_sb:
	lui	$t0, %hi(UART_BASE)
uart_sb_at:
	sb	$a0, 0($t0)
	jr	$ra
	nop

	.globl	uart_sh, uart_sh_at
uart_sh:
	lui	$t0, %hi(UART_BASE)
uart_sh_at:
	sh	$a0, 0($t0)
	jr	$ra
	nop

	.globl	uart_lb_status, uart_lb_status_at
uart_lb_status:
	lui	$t0, %hi(UART_BASE)
	nop
uart_lb_status_at:
	lbu	$v0, 0x17($t0)
	jr	$ra
	nop

	.globl	uart_lw_receive, uart_lw_receive_at
uart_lw_receive:
	lui	$t0, %hi(UART_BASE)
uart_lw_receive_at:
	lw	$v0, 0($t0)
	jr	$ra
	nop

	.globl	uart_sw_status, uart_sw_status_at
uart_sw_status:
	lui	$t0, %hi(UART_BASE)
uart_sw_status_at:
	sw	$a0, 0x14($t0)
	jr	$ra
	nop

	.globl	uart_sw_scratch, uart_sw_scratch_at
uart_sw_scratch:
	lui	$t0, %hi(UART_BASE)
uart_sw_scratch_at:
	sw	$a0, 0x1c($t0)
	jr	$ra
	nop

	.globl	uart_put		/* waits for an empty holding register before and after */
uart_put:
	lui	$t0, %hi(UART_BASE)
1:	lw	$t1, 0x14($t0)
	andi	$t1, $t1, 0x20
	beqz	$t1, 1b
	nop
	sw	$a0, 0($t0)
2:	lw	$t1, 0x14($t0)
	andi	$t1, $t1, 0x20
	beqz	$t1, 2b
	nop
	jr	$ra
	nop

	.globl	cache_trace, cache_trace_a, cache_trace_b, cache_trace_c, cache_trace_d, cache_trace_e, cache_trace_f
cache_trace:			/* a0: a line address */
cache_trace_a:
	cache	0x15, 0($a0)
cache_trace_b:
	cache	0x10, 0($a0)
	addiu	$a0, $a0, 32
cache_trace_c:
	sync
cache_trace_d:
	ehb
cache_trace_e:
	cache	0x15, -4($a0)
cache_trace_f:
	cache	0x01, 64($a0)	/* index writeback invalidate: traced only when the code extent is known */
	jr	$ra
	nop
	.word	0xbc150000	/* data that reads as a cache instruction, never run */

	.globl	spin
spin:
	b	.
	nop

	.globl	spin_j
spin_j:
	j	spin_j
	nop

	.globl	jump_to		/* jumps to a0 with nothing more */
jump_to:
	jr	$a0
	nop

	.globl	load_from, load_from_at
load_from:
	nop
load_from_at:
	lw	$v0, 0($a0)
	jr	$ra
	nop

	.globl	load_byte_from
load_byte_from:
	lbu	$v0, 0($a0)
	jr	$ra
	nop

	.globl	store_to, store_to_at	/* stores a1 at a0 */
store_to:
	nop
store_to_at:
	sw	$a1, 0($a0)
	jr	$ra
	nop

	.globl	illegal
illegal:
	nop
	.globl	illegal_at
illegal_at:
	.word	0x0000003f	/* reserved on MIPS32 */
	jr	$ra
	nop

	.globl	count_down	/* 2 + 3 * a0 instructions for a0 >= 1 */
count_down:
1:	addiu	$a0, $a0, -1
	bnez	$a0, 1b
	nop
	jr	$ra
	nop

	.globl	weigh6		/* a0 + 2 a1 + 4 a2 + 8 a3 + 16 (sp+16) + 32 (sp+20) */
weigh6:
	lw	$t0, 16($sp)
	lw	$t1, 20($sp)
	sll	$t1, $t1, 1
	addu	$t1, $t1, $t0
	sll	$t1, $t1, 1
	addu	$t1, $t1, $a3
	sll	$t1, $t1, 1
	addu	$t1, $t1, $a2
	sll	$t1, $t1, 1
	addu	$t1, $t1, $a1
	sll	$t1, $t1, 1
	jr	$ra
	addu	$v0, $t1, $a0
