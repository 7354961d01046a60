/*
 * The demo kernel: shaped like a kernel for this board (linked at the kernel
 * load address, 1,024 zero bytes, then a jump to its start code). It prints
 * the four argument words and the stack pointer it was handed, then spins.
 */
#include "layout.h"

#define UART_THR 0x00
#define UART_LSR 0x14
#define LSR_THR_EMPTY 0x20

	.set	noreorder
	.set	mips32r2

	.section .text, "ax", @progbits
	.globl	_start
_start:
	.fill	1024, 1, 0
	j	entry
	nop

entry:
	move	$s0, $a0
	move	$s1, $a1
	move	$s2, $a2
	move	$s3, $a3
	move	$s4, $sp
	li	$s5, UART_BASE

	la	$s6, label_a0
	bal	put_string
	nop
	bal	put_hex
	move	$a0, $s0
	la	$s6, label_a1
	bal	put_string
	nop
	bal	put_hex
	move	$a0, $s1
	la	$s6, label_a2
	bal	put_string
	nop
	bal	put_hex
	move	$a0, $s2
	la	$s6, label_a3
	bal	put_string
	nop
	bal	put_hex
	move	$a0, $s3
	la	$s6, label_sp
	bal	put_string
	nop
	bal	put_hex
	move	$a0, $s4
	la	$s6, line_end
	bal	put_string
	nop
idle:
	b	idle
	nop

/* Writes the NUL-terminated string at s6; returns to s7's caller through s7. */
put_string:
	move	$s7, $ra
1:	lbu	$t0, 0($s6)
	beqz	$t0, 2f
	addiu	$s6, $s6, 1
	bal	put_char
	move	$t1, $t0
	b	1b
	nop
2:	jr	$s7
	nop

/* Eight lower-case hex digits of a0. */
put_hex:
	move	$s7, $ra
	li	$t2, 8
1:	srl	$t1, $a0, 28
	sltiu	$t3, $t1, 10
	bnez	$t3, 2f
	addiu	$t1, $t1, '0'
	addiu	$t1, $t1, 'a' - '0' - 10
2:	bal	put_char
	sll	$a0, $a0, 4
	addiu	$t2, $t2, -1
	bnez	$t2, 1b
	nop
	jr	$s7
	nop

/* Transmits t1 once the holding register is empty. */
put_char:
1:	lw	$t3, UART_LSR($s5)
	andi	$t3, $t3, LSR_THR_EMPTY
	beqz	$t3, 1b
	nop
	jr	$ra
	sw	$t1, UART_THR($s5)

	.section .rodata, "a", @progbits
label_a0: .asciz "demo kernel: a0="
label_a1: .asciz " a1="
label_a2: .asciz " a2="
label_a3: .asciz " a3="
label_sp: .asciz " sp="
line_end: .asciz "\n\r"
