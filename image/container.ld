/*
 * The ELF container: the raw image as the one loadable segment, placed where
 * the boot monitor is asked to load it; run through the C preprocessor.
 */
#include "layout.h"

OUTPUT_ARCH(mips)
ENTRY(startup)

SECTIONS
{
	. = KERNEL_LOAD_ADDRESS;
	.text : {
		startup = .;
		*(.text)
	}
}
