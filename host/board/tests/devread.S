/* Reads the SoC revision word into a0, then spins. */
	.set	noreorder
	.text
	lui	$t0, 0xb806
	lw	$a0, 0x90($t0)
1:	b	1b
	nop
