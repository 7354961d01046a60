/*
 * The loader's link layout; run through the C preprocessor with layout.h.
 * Code from LINK_BASE with startup first, the messages right after it (the
 * empty one first, the engine's end marker), the embedded stream at the next
 * word, then what has no bytes in the image: loader_globals, the stack and
 * the decoder's work_area.
 */
#include "layout.h"

OUTPUT_ARCH(mips)
ENTRY(startup)

SECTIONS
{
	. = LINK_BASE;
	link_base = .;

	.text : SUBALIGN(4) {
		KEEP(*(.text.entry))
		*(.text .text.*)
	}

	.rodata : {
		KEEP(*(.rodata.messages.first))
		*(.rodata.messages)
		. = ALIGN(4);
		stream_start = .;
		KEEP(*(.kernel_stream))
		stream_end = .;
	}

	loader_globals = ALIGN(CACHE_LINE_SIZE);
	stream_cursor = loader_globals + GLOBALS_STREAM_CURSOR;
	lzma_properties = loader_globals + GLOBALS_LZMA_PROPERTIES;
	kernel_size = loader_globals + GLOBALS_KERNEL_SIZE;
	kernel_load_address = loader_globals + GLOBALS_KERNEL_LOAD_ADDRESS;
	stack_top = loader_globals + LOADER_GLOBALS_SIZE + STACK_SIZE;

	/* The loader keeps no data but loader_globals: anything here is a mistake. */
	.unexpected : {
		*(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* COMMON)
		*(.rodata .rodata.* .eh_frame .gcc_except_table .init_array .fini_array .ctors .dtors)
	}

	.debug_info 0 : { *(.debug_info) }
	.debug_abbrev 0 : { *(.debug_abbrev) }
	.debug_line 0 : { *(.debug_line) }
	.debug_line_str 0 : { *(.debug_line_str) }
	.debug_str 0 : { *(.debug_str) }
	.debug_aranges 0 : { *(.debug_aranges) }
	.debug_rnglists 0 : { *(.debug_rnglists) }
	.debug_loclists 0 : { *(.debug_loclists) }
	.debug_frame 0 : { *(.debug_frame) }
	.symtab 0 : { *(.symtab) }
	.strtab 0 : { *(.strtab) }
	.shstrtab 0 : { *(.shstrtab) }

	/* Toolchain metadata that would otherwise land in the raw image. */
	/DISCARD/ : {
		*(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes)
		*(.comment) *(.note.*) *(.mdebug.*)
	}
}

ASSERT(startup == LINK_BASE, "startup must be the image's first instruction")
ASSERT(SIZEOF(.unexpected) == 0, "the loader may hold no data, constants or constructors outside its messages")
ASSERT(LINK_BASE % CACHE_LINE_SIZE == 0, "link_base must lie on a cache line")
ASSERT(KERNEL_LOAD_ADDRESS + (stream_end - link_base) <= LINK_BASE,
       "the image placed at the kernel load address would overlap its own copy at link_base")
