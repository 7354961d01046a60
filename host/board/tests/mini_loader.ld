/* Run through the C preprocessor with layout.h. The stand-in loader's layout, with the symbols bootsim --strict reads. */
#include "layout.h"
OUTPUT_ARCH(mips)
ENTRY(startup)
SECTIONS
{
	. = LINK_BASE;
	link_base = .;
	.text : { *(.text) }
	stream_start = header;
	stream_end = .;
	loader_globals = ALIGN(CACHE_LINE_SIZE);
	stack_top = loader_globals + LOADER_GLOBALS_SIZE + STACK_SIZE;
	/DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) *(.note.*) }
}
