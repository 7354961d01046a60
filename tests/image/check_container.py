#!/usr/bin/python3
"""Reads an ELF container with pyelftools and checks every field against the
layout the boot monitor and the tools rely on.

usage: check_container.py LOADER_ELF RAW_IMAGE LOAD_ADDRESS
"""
import sys

from elftools.elf.elffile import ELFFile

failures = []


def expect(what, actual, wanted):
    if actual != wanted:
        failures.append(f"{what}: {actual!r}, expected {wanted!r}")


def align4(n):
    return (n + 3) & ~3


def main():
    elf_path, raw_path, load = sys.argv[1], sys.argv[2], int(sys.argv[3], 0)
    raw = open(raw_path, "rb").read()
    data = open(elf_path, "rb").read()
    size = len(raw)

    symtab_off = align4(0x1000 + size)
    strtab_off = symtab_off + 96
    shstrtab_off = strtab_off + 81
    shoff = align4(shstrtab_off + 33)

    with open(elf_path, "rb") as f:
        elf = ELFFile(f)
        h = elf.header
        expect("e_ident", data[:16], b"\x7fELF\x01\x02\x01\x00" + bytes(8))
        for field, wanted in [("e_type", "ET_EXEC"), ("e_machine", "EM_MIPS"), ("e_version", "EV_CURRENT"),
                              ("e_entry", load), ("e_phoff", 52), ("e_shoff", shoff), ("e_flags", 0),
                              ("e_ehsize", 52), ("e_phentsize", 32), ("e_phnum", 1),
                              ("e_shentsize", 40), ("e_shnum", 5), ("e_shstrndx", 4)]:
            expect(field, h[field], wanted)

        ph = elf.get_segment(0).header
        for field, wanted in [("p_type", "PT_LOAD"), ("p_offset", 0x1000), ("p_vaddr", load),
                              ("p_paddr", load), ("p_filesz", size), ("p_memsz", size),
                              ("p_flags", 5), ("p_align", 0x1000)]:
            expect(f"program header {field}", ph[field], wanted)

        sections = [
            # name, type, flags, addr, offset, size, link, info, align, entsize
            ("", "SHT_NULL", 0, 0, 0, 0, 0, 0, 0, 0),
            (".text", "SHT_PROGBITS", 6, load, 0x1000, size, 0, 0, 1, 0),
            (".symtab", "SHT_SYMTAB", 0, 0, symtab_off, 96, 3, 2, 4, 16),
            (".strtab", "SHT_STRTAB", 0, 0, strtab_off, 81, 0, 0, 1, 0),
            (".shstrtab", "SHT_STRTAB", 0, 0, shstrtab_off, 33, 0, 0, 1, 0),
        ]
        expect("section count", elf.num_sections(), len(sections))
        for i, wanted in enumerate(sections):
            s = elf.get_section(i)
            actual = (s.name, s["sh_type"], s["sh_flags"], s["sh_addr"], s["sh_offset"], s["sh_size"],
                      s["sh_link"], s["sh_info"], s["sh_addralign"], s["sh_entsize"])
            expect(f"section {i}", actual, wanted)

        expect("shstrtab bytes", elf.get_section(4).data(), b"\0.symtab\0.strtab\0.shstrtab\0.text\0")
        expect("strtab bytes", elf.get_section(3).data(),
               b"\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0")

        symbols = [
            # name, value, bind, type, section index
            ("", 0, "STB_LOCAL", "STT_NOTYPE", "SHN_UNDEF"),
            ("", load, "STB_LOCAL", "STT_SECTION", 1),
            ("startup", load, "STB_GLOBAL", "STT_NOTYPE", 1),
            ("_binary_loader_bin_size", size, "STB_GLOBAL", "STT_NOTYPE", "SHN_ABS"),
            ("_binary_loader_bin_start", load, "STB_GLOBAL", "STT_NOTYPE", 1),
            ("_binary_loader_bin_end", load + size, "STB_GLOBAL", "STT_NOTYPE", 1),
        ]
        symtab = elf.get_section(2)
        expect("symbol count", symtab.num_symbols(), len(symbols))
        for i, wanted in enumerate(symbols):
            sym = symtab.get_symbol(i)
            actual = (sym.name, sym["st_value"], sym["st_info"]["bind"], sym["st_info"]["type"], sym["st_shndx"])
            expect(f"symbol {i}", actual, wanted)
            expect(f"symbol {i} size", sym["st_size"], 0)
            expect(f"symbol {i} visibility", sym["st_other"]["visibility"], "STV_DEFAULT")

    expect("bytes 84 to 0x1000", data[84:0x1000], bytes(0x1000 - 84))
    expect("image bytes", data[0x1000:0x1000 + size] == raw, True)
    expect("padding after the image", data[0x1000 + size:symtab_off], bytes(symtab_off - 0x1000 - size))
    expect("padding after .shstrtab", data[shstrtab_off + 33:shoff], bytes(shoff - shstrtab_off - 33))
    expect("file size", len(data), shoff + 5 * 40)

    for f in failures:
        print(f"{elf_path}: {f}")
    if failures:
        return 1
    print(f"{elf_path}: container of a {size}-byte image matches")
    return 0


if __name__ == "__main__":
    sys.exit(main())
