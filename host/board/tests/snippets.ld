/* The board tests' routines and programs: one loadable segment at LOAD_AT
   (a define given to the C preprocessor, which also reads layout.h). */
#include "layout.h"
OUTPUT_ARCH(mips)
ENTRY(start)
SECTIONS
{
	. = LOAD_AT;
	start = .;
	.text : { *(.text) }
	/DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) *(.note.*) }
}
