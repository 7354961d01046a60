/* A program for bootsim's tests: prints "hi\n" on the UART, then spins. */
#include "layout.h"
	.set	noreorder
	.text
	lui	$t0, %hi(UART_BASE)
	la	$t2, text
1:	lbu	$a0, 0($t2)
	beqz	$a0, 3f
	nop
2:	lw	$t1, 0x14($t0)
	andi	$t1, $t1, 0x20
	beqz	$t1, 2b
	nop
	sw	$a0, 0($t0)
	b	1b
	addiu	$t2, $t2, 1
3:	b	3b
	nop
text:	.asciz	"hi\n"
