// The loader's layout as its symbols give it, and what it may touch.
#include "board.hpp"

#include <algorithm>
#include <stdexcept>

namespace board {

StreamHeader StreamHeader::parse(std::span<const std::uint8_t> bytes)
{
    // One properties byte, four of dictionary size and eight of stream size make 13; bytes after
    // those are ignored.
    if (bytes.size() < 13)
        throw std::runtime_error("stream header: " + std::to_string(bytes.size()) +
                                 " bytes, 13 needed");
    StreamHeader h;
    // The byte packs (pb * 5 + lp) * 9 + lc: 0x6D is 109, which gives lc 1, lp 2 and pb 2.
    h.properties = bytes[0];
    h.lc = h.properties % 9;
    h.lp = (h.properties / 9) % 5;
    h.pb = h.properties / 45;
    // Little-endian, so the loop shifts in the highest byte first: 00 00 80 00 becomes 0x00800000.
    for (int i = 4; i >= 1; --i)
        h.dictionary_size = h.dictionary_size << 8 | bytes[i];
    for (int i = 12; i >= 5; --i)
        h.size = h.size << 8 | bytes[i];
    return h;
}

LoaderLayout LoaderLayout::from(const Symbols& symbols)
{
    LoaderLayout l;
    // link_base and the decoder's entry are looked up as optional: the first falls back to
    // LINK_BASE, the second stays empty and leaves the access map without a sequential output.
    l.link_base = symbols.find("link_base").value_or(LINK_BASE);
    l.stream_start = symbols["stream_start"];
    l.stream_end = symbols["stream_end"];
    l.loader_globals = symbols["loader_globals"];
    l.stack_top = symbols["stack_top"];
    l.decoder_entry = symbols.find("lzma_decode_to_memory");
    // Offsets and sizes are later taken as unsigned differences of these addresses, which would
    // wrap if the order were broken.
    if (!(l.link_base <= l.stream_start && l.stream_start <= l.stream_end &&
          l.stream_end <= l.loader_globals && l.loader_globals + LOADER_GLOBALS_SIZE <= l.stack_top))
        throw std::runtime_error("loader symbols out of order: link_base, stream_start, stream_end, "
                                 "loader_globals, stack_top must ascend");
    return l;
}

StreamHeader LoaderLayout::stream_header(const Image& image) const
{
    // The image's first byte belongs at link_base, so a link address less link_base is an offset
    // into its bytes.
    const Word offset = stream_start - link_base;
    if (image.bytes.size() < offset + 13)
        throw std::runtime_error("image of " + std::to_string(image.bytes.size()) +
                                 " bytes ends before the stream header at offset " +
                                 std::to_string(offset));
    return StreamHeader::parse(std::span(image.bytes).subspan(offset, 13));
}

Word work_area_bytes(unsigned lc_plus_lp)
{
    // For lc + lp = 3 this is 4 * (1846 + 6144) = 31,960 bytes.
    return 4 * (1846 + (768u << lc_plus_lp));
}

AccessMap loader_access_map(const LoaderLayout& l, Word load_address, unsigned lc_plus_lp,
                            Word kernel_size)
{
    const Word copy_size = l.loader_globals - l.link_base;  // image and gap
    const Region placed{load_address, load_address + l.image_size()};
    // The gap up to loader_globals may be read at the load address too, but fetches stop at the
    // image's end.
    const Region placed_and_gap{load_address, load_address + copy_size};
    const Region copy{l.link_base, l.loader_globals};
    const Region globals{l.loader_globals, l.loader_globals + LOADER_GLOBALS_SIZE};
    const Region stack{globals.end, l.stack_top};
    // The top 16 bytes below stack_top may be read but not written.
    const Region stack_written{globals.end, l.stack_top - 16};
    const Region work{l.stack_top, l.stack_top + work_area_bytes(lc_plus_lp)};
    // A size the header states may reach past the loader or wrap; the region may not.
    const std::uint64_t kernel_end = std::uint64_t{KERNEL_LOAD_ADDRESS} + kernel_size;
    // The minimum is taken in 64 bits: a size of 0x80000000 ends at 0x100060000, which becomes
    // link_base, where a 32-bit sum would give 0x00060000.
    const Region kernel{KERNEL_LOAD_ADDRESS,
                        static_cast<Word>(std::min<std::uint64_t>(kernel_end, l.link_base))};
    // One span from the first register to the end of the line status; the UART's own callbacks
    // refuse the offsets in between.
    const Region uart{uart_base, uart_line_status + 4};
    const Region image_at_link{l.link_base, l.link_base + l.image_size()};
    std::optional<SequentialOutput> output;
    if (l.decoder_entry)
        output = SequentialOutput{kernel, *l.decoder_entry};
    // The placed image is missing from the write list, so a store into it faults, while the copy
    // at link_base may be written.
    return {
        .fetch = {placed, image_at_link},
        .read = {placed_and_gap, copy, globals, stack, work, kernel, uart},
        .write = {copy, globals, stack_written, work, kernel, uart},
        .output = output,
    };
}

}  // namespace board
