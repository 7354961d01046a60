// What the loader's test suites share: the built image and its symbols, and a
// board with the image already at its link address, as startup leaves it.
#pragma once

#include "board.hpp"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace loader_test {

using board::Word;

// The build folder that holds loader.bin, loader.elf and loader-syms.elf.
std::filesystem::path build_dir();

const board::Symbols& symbols();           // build/loader-syms.elf
const board::Bytes& raw_image();           // build/loader.bin
const board::LoaderLayout& layout();

// The text a UART receives for a message: a carriage return after every line feed.
std::string wire(std::string_view text);

board::Bytes read_file(const std::filesystem::path& path);  // throws when unreadable

// Where the layout rules put loader_globals and the stack top for a raw image
// of that size, from the rules' own numbers (link base 0x81800000, 32 bytes of
// globals on the next line boundary, an 8 KiB stack), not from the symbols.
Word rule_loader_globals(Word image_size);
Word rule_stack_top(Word image_size);

// A board with the raw image at link_base and loader_globals zeroed, ready for
// calls of single routines on the loader's own stack.
struct LoaderBoard {
    explicit LoaderBoard(unsigned ram_mib = 32);

    board::Board board;

    Word symbol(std::string_view name) const { return symbols()[name]; }
    Word initial_sp() const { return layout().stack_top - 16; }

    // Calls a routine of the loader by name, with o32 argument words.
    board::CallResult call(std::string_view routine, std::initializer_list<Word> args,
                           std::uint64_t max_insns = 100'000'000);
};

}  // namespace loader_test
