/* The demo kernel's link: linked and entered at the kernel load address,
   like any kernel the loader carries. */
#include "layout.h"

OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
	. = KERNEL_LOAD_ADDRESS;
	.text : { *(.text) }
	.rodata : { *(.rodata) }
	/DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) }
}
