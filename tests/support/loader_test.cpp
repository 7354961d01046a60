// The loader test suites' shared support: the build's image and symbols, and
// a board with the image at its link address as startup leaves it.

#include "loader_test.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "layout.h"

namespace loader_test {

std::filesystem::path build_dir()
{
    return KELVANE_BUILD_DIR;
}

const board::Symbols& symbols()
{
    static const board::Symbols s = board::Symbols::load(build_dir() / "loader-syms.elf");
    return s;
}

board::Bytes read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return board::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const board::Bytes& raw_image()
{
    static const board::Bytes bytes = read_file(build_dir() / "loader.bin");
    return bytes;
}

Word rule_loader_globals(Word image_size)
{
    return (0x81800000 + image_size + 31) / 32 * 32;
}

Word rule_stack_top(Word image_size)
{
    return rule_loader_globals(image_size) + 32 + 8192;
}

const board::LoaderLayout& layout()
{
    static const board::LoaderLayout l = board::LoaderLayout::from(symbols());
    return l;
}

// "a\n" becomes "a\n\r"; a carriage return already in the text is kept.
std::string wire(std::string_view text)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n')
            out += '\r';
    }
    return out;
}

LoaderBoard::LoaderBoard(unsigned ram_mib) : board(ram_mib)
{
    board.place(board::Image{raw_image(), LINK_BASE, LINK_BASE});
    board.fill(layout().loader_globals, LOADER_GLOBALS_SIZE, 0);
}

board::CallResult LoaderBoard::call(std::string_view routine, std::initializer_list<Word> args,
                                    std::uint64_t max_insns)
{
    const std::vector<Word> words(args);
    return board.call(symbol(routine), words, initial_sp(), max_insns);
}

}  // namespace loader_test
