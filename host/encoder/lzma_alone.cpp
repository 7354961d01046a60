// LZMA-alone streams through liblzma: the build's encoder (lzma-alone-encode)
// and the tests' oracle decoder.

#include "lzma_alone.hpp"

#include <lzma.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace lzma_alone {
namespace {

// lzma_end frees what liblzma allocated inside the stream but not the struct itself, so it must
// run before the delete.
struct StreamDeleter {
    void operator()(lzma_stream* s) const
    {
        lzma_end(s);
        delete s;
    }
};
using Stream = std::unique_ptr<lzma_stream, StreamDeleter>;

Stream new_stream()
{
    // liblzma requires this initial value before a coder is opened, and it also lets lzma_end run
    // when opening fails.
    return Stream(new lzma_stream(LZMA_STREAM_INIT));
}

std::string describe(lzma_ret ret)
{
    switch (ret) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_OPTIONS_ERROR: return "options not supported";
    case LZMA_DATA_ERROR: return "corrupt data";
    case LZMA_BUF_ERROR: return "stream truncated";
    case LZMA_PROG_ERROR: return "invalid arguments";
    default: return "liblzma error " + std::to_string(static_cast<int>(ret));
    }
}

Bytes run(lzma_stream* s, std::span<const std::uint8_t> input, std::size_t expected_output)
{
    // Only a first guess, as the loop grows the buffer when needed. Encoding 100000 bytes starts
    // with 50000 + 64 + 50000 = 100064. The constant 64 keeps the size above zero, without which
    // doubling would get nowhere.
    Bytes out(expected_output + 64 + input.size() / 2);
    s->next_in = input.data();
    s->avail_in = input.size();
    for (;;) {
        if (s->total_out == out.size())
            out.resize(out.size() * 2);
        // Recomputed each round because the resize may have moved the buffer. There is room for
        // output at each call, so a lack of progress points to missing input, which describe
        // reports as a truncated stream.
        s->next_out = out.data() + s->total_out;
        s->avail_out = out.size() - s->total_out;
        const lzma_ret ret = lzma_code(s, LZMA_FINISH);
        if (ret == LZMA_STREAM_END)
            break;
        if (ret != LZMA_OK)
            throw std::runtime_error(describe(ret));
    }
    out.resize(s->total_out);
    return out;
}

std::uint32_t read_le32(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

void put_le(Bytes& out, std::uint64_t value, int bytes)
{
    // Lowest byte first: 100000 is 0x186A0, so eight bytes give A0 86 01 and five zeros.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

Bytes encode(std::span<const std::uint8_t> data, const Settings& settings)
{
    lzma_options_lzma options{};
    // Returns true on failure. It fills the whole struct, so it must come before the assignments
    // below, which would otherwise be overwritten.
    if (lzma_lzma_preset(&options, settings.preset | (settings.extreme ? LZMA_PRESET_EXTREME : 0)))
        throw std::invalid_argument("preset " + std::to_string(settings.preset) + " is not 0 to 9");
    options.lc = settings.lc;
    options.lp = settings.lp;
    options.pb = settings.pb;
    options.dict_size = settings.dict_size;
    options.ext_flags = settings.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;

    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options},
                                   {LZMA_VLI_UNKNOWN, nullptr}};
    Stream s = new_stream();
    if (const lzma_ret ret = lzma_raw_encoder(s.get(), filters); ret != LZMA_OK)
        throw std::invalid_argument("liblzma refuses lc " + std::to_string(settings.lc) + ", lp " +
                                    std::to_string(settings.lp) + ", pb " +
                                    std::to_string(settings.pb) + ": " + describe(ret));
    const Bytes body = run(s.get(), data, data.size() / 2);

    Bytes stream;
    stream.reserve(header_size + body.size());
    // The defaults lc 1, lp 2, pb 2 give (2 * 5 + 2) * 9 + 1 = 109, or 0x6D.
    stream.push_back(properties_byte(settings.lc, settings.lp, settings.pb));
    put_le(stream, settings.dict_size, 4);
    put_le(stream, data.size(), 8);
    stream.insert(stream.end(), body.begin(), body.end());
    return stream;
}

Bytes decode(std::span<const std::uint8_t> stream, bool allow_end_marker)
{
    if (stream.size() < header_size)
        throw std::runtime_error("stream shorter than its 13-byte header");
    lzma_options_lzma options{};
    // The preset only supplies fields the header does not carry; the rest are replaced below.
    if (lzma_lzma_preset(&options, 0))
        throw std::runtime_error("liblzma has no preset 0");
    const unsigned p = stream[0];
    if (p >= 225)
        throw std::runtime_error("properties byte " + std::to_string(p) + " is 225 or more");
    // Undoes properties_byte: 109 gives lc 109 % 9 = 1, lp 12 % 5 = 2 and pb 109 / 45 = 2. Values
    // from 225 up would give a pb above 4.
    options.lc = p % 9;
    options.lp = p / 9 % 5;
    options.pb = p / 45;
    // Smaller dictionary sizes in the header are raised to 4096, the least liblzma accepts.
    options.dict_size = std::max<std::uint32_t>(read_le32(stream, 1), 4096);
    const std::uint64_t size = read_le32(stream, 5) | std::uint64_t{read_le32(stream, 9)} << 32;
    options.ext_size_low = static_cast<std::uint32_t>(size);
    options.ext_size_high = static_cast<std::uint32_t>(size >> 32);
    options.ext_flags = allow_end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;

    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options},
                                   {LZMA_VLI_UNKNOWN, nullptr}};
    Stream s = new_stream();
    if (const lzma_ret ret = lzma_raw_decoder(s.get(), filters); ret != LZMA_OK)
        throw std::runtime_error("liblzma cannot decode these properties: " + describe(ret));
    return run(s.get(), stream.subspan(header_size), static_cast<std::size_t>(size));
}

}  // namespace lzma_alone
