// The decoder test board: a stream placed in RAM, the loader's header read
// and decode run on it, and the outcome gathered for the tests.

#include "decoder_board.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace lzma_test {

namespace {

// Runs the loader's own header and decode routines on a stream placed at the top of the board's
// RAM. load must come first: it writes the stream and points the cursor in the loader's globals at
// it. decode then reads the header, which fills in the properties and kernel size, and runs the
// body from where the cursor was left. The accessors read those globals and the cells back from
// board memory, so they reflect the latest run.
constexpr Word kseg0 = 0x80000000;
constexpr Word globals_cursor = GLOBALS_STREAM_CURSOR;
constexpr Word globals_properties = GLOBALS_LZMA_PROPERTIES;
constexpr Word globals_kernel_size = GLOBALS_KERNEL_SIZE;

Word globals() { return loader_test::layout().loader_globals; }

}  // namespace

std::string Decoded::describe() const
{
    std::string s = std::string(board::outcome_name(outcome)) + ", serial \"";
    // Line ends are escaped to keep the description on one line of a test message.
    for (char c : serial) {
        if (c == '\n')
            s += "\\n";
        else if (c == '\r')
            s += "\\r";
        else
            s += c;
    }
    s += "\"";
    if (!fault.empty())
        s += ", fault: " + fault;
    return s;
}

DecoderBoard::DecoderBoard(unsigned ram_mib) : loader(ram_mib) {}

void DecoderBoard::load(std::span<const std::uint8_t> stream, std::size_t tail)
{
    const std::uint64_t ram_end = kseg0 + (std::uint64_t{b().ram_mib()} << 20);
    // Rounding down to a word can leave up to three free bytes after the stream, besides the tail:
    // 21 bytes in 16 MiB with no tail start at 0x80FFFFE8.
    const std::uint64_t at = (ram_end - stream.size() - tail) & ~std::uint64_t{3};
    // 12 is the largest lc + lp a valid properties byte can give (8 + 4), so the limit is the same
    // for every stream.
    const std::uint64_t work_end = loader_test::layout().stack_top + board::work_area_bytes(12);
    if (at < work_end)
        throw std::invalid_argument("a stream of " + std::to_string(stream.size()) +
                                    " bytes does not fit above the work_area");
    stream_address_ = static_cast<Word>(at);
    stream_size_ = stream.size();
    b().write(stream_address_, stream);
    // Zeroing comes before the cursor is written, so nothing from an earlier decode remains. The
    // cursor is two words, the bytes remaining and then the next address.
    b().fill(globals(), LOADER_GLOBALS_SIZE, 0);
    b().write_word(globals() + globals_cursor, static_cast<Word>(stream.size()));
    b().write_word(globals() + globals_cursor + 4, stream_address_);
    b().clear_strict();
    b().clear_logs();
}

Decoded DecoderBoard::finish(const board::CallResult& r) const
{
    return {r.outcome, b().serial(), r.fault, r.insns};
}

Decoded DecoderBoard::read_header()
{
    const auto header = loader.call("stream_read_header", {});
    if (header.outcome != board::Outcome::returned)
        return finish(header);
    return finish(loader.call("split_properties", {header.v0}));
}

Decoded DecoderBoard::decode(std::uint64_t max_insns, bool strict)
{
    const Decoded header = read_header();
    // A refused header is the final result, and the body decoder is not called.
    if (!header.succeeded())
        return header;
    if (strict) {
        // The access map depends on lc + lp and the kernel size, which are known only once the
        // header has been read.
        const Properties p = properties();
        board::AccessMap map = board::loader_access_map(loader_test::layout(), LINK_BASE,
                                                        p.lc + p.lp, kernel_size());
        // The body, from where the header read left the cursor.
        map.read.push_back({cursor_next(), cursor_next() + cursor_remaining()});
        b().set_strict(std::move(map));
    }
    const auto r = loader.call("lzma_decode_to_memory", {}, max_insns);
    b().clear_strict();
    return finish(r);
}

Word DecoderBoard::kernel_size() const { return b().read_word(globals() + globals_kernel_size); }
Word DecoderBoard::cursor_remaining() const { return b().read_word(globals() + globals_cursor); }
Word DecoderBoard::cursor_next() const { return b().read_word(globals() + globals_cursor + 4); }

Properties DecoderBoard::properties() const
{
    const Word at = globals() + globals_properties;
    return {b().read_word(at), b().read_word(at + 4), b().read_word(at + 8), b().read_word(at + 12)};
}

std::vector<std::uint32_t> DecoderBoard::cells(std::size_t count) const
{
    // The cells lie from stack_top upwards, one big-endian 32-bit word each.
    const Bytes raw = b().read(loader_test::layout().stack_top, 4 * count);
    std::vector<std::uint32_t> cells(count);
    for (std::size_t i = 0; i < count; ++i)
        cells[i] = board::big_endian_word(&raw[4 * i]);
    return cells;
}

std::uint64_t insn_bound(std::size_t out, std::size_t body)
{
    // Filling the largest work_area, then far more per bit and byte than any decode needs.
    return 20'000'000 + 400 * std::uint64_t{out} + 4'000 * std::uint64_t{body};
}

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace lzma_test
