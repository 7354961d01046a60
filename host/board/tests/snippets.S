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

/* The UART's registers through cached kseg0 instead of kseg1. */
	.globl	uart_sw_cached, uart_sw_cached_at
uart_sw_cached:
	lui	$t0, %hi(UART_BASE - 0x20000000)
uart_sw_cached_at:
	sw	$a0, 0($t0)
	jr	$ra
	nop

	.globl	uart_lw_cached, uart_lw_cached_at
uart_lw_cached:
	lui	$t0, %hi(UART_BASE - 0x20000000)
uart_lw_cached_at:
	lw	$v0, 0x14($t0)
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

	.globl	cp0_trace, cp0_trace_a, cp0_trace_b, cp0_trace_c, cp0_trace_d, cp0_trace_e, cp0_trace_f, cp0_trace_g
cp0_trace:			/* a0 to a3: words for WatchLo, Cause, Config and EBase */
cp0_trace_a:
	mtc0	$a0, $18, 0
cp0_trace_b:
	ehb
	move	$t3, $a1
cp0_trace_c:
	mtc0	$t3, $13
	addiu	$a2, $a2, 1
cp0_trace_d:
	mtc0	$a2, $16, 0	/* the value as it stands when the mtc0 runs */
cp0_trace_e:
	ehb
cp0_trace_f:
	mtc0	$a3, $15, 1
	jr	$ra
cp0_trace_g:
	mtc0	$zero, $9	/* in the delay slot */
	.word	0x40940800	/* data that reads as mtc0, never run */

	.globl	cp0_store_all	/* stores Status, Config, Cause, Count, Compare, WatchLo, WatchHi at a0 */
cp0_store_all:
	mfc0	$t0, $12
	sw	$t0, 0($a0)
	mfc0	$t0, $16
	sw	$t0, 4($a0)
	mfc0	$t0, $13
	sw	$t0, 8($a0)
	mfc0	$t0, $9
	sw	$t0, 12($a0)
	mfc0	$t0, $11
	sw	$t0, 16($a0)
	mfc0	$t0, $18
	sw	$t0, 20($a0)
	mfc0	$t0, $19
	jr	$ra
	sw	$t0, 24($a0)

/* A stand-in decoder: stores a1 bytes upward from a0 and a word of its state
   at a0 + 0x200, then reads a2, a byte or (a3 non-zero) a word. */
	.globl	write_then_read, write_then_read_byte, write_then_read_word
write_then_read:
	beqz	$a1, 2f
	addu	$t1, $a0, $a1
	move	$t0, $a0
1:	sb	$a1, 0($t0)
	addiu	$t0, $t0, 1
	bne	$t0, $t1, 1b
	nop
2:	bnez	$a3, 3f
	sw	$a1, 0x200($a0)
write_then_read_byte:
	lbu	$v0, 0($a2)
	jr	$ra
	nop
3:
write_then_read_word:
	lw	$v0, 0($a2)
	jr	$ra
	nop

	.globl	read_then_decode, read_then_decode_at	/* reads the byte at a2, then calls write_then_read */
read_then_decode:
	move	$t9, $ra
read_then_decode_at:
	lbu	$v0, 0($a2)
	jal	write_then_read
	move	$a3, $zero
	jr	$t9
	nop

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
