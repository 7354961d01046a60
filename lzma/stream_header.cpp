// The embedded stream's 13-byte header read through stream_cursor, kernel_size
// kept and the properties byte checked and split. boot_sequence calls it
// before the decoder.

#include "lzma.hpp"

#include "console.hpp"
#include "halt.hpp"
#include "loader_globals.hpp"
#include "message.hpp"

namespace {

constexpr unsigned properties_limit = 9 * 5 * 5;  // lc 0..8, lp 0..4, pb 0..4
constexpr unsigned lc_values = 9;
constexpr unsigned lp_values = 5;

constexpr unsigned properties_bytes = 5;  // properties byte, dictionary size
constexpr unsigned size_bytes = 4;        // each half of the decoded size

}  // namespace

extern "C" LOADER_MESSAGE const char incorrect_properties_message[] =
    "Incorrect LZMA stream properties!\n";

// No end test: the build embeds at least the 13 header bytes.
extern "C" [[gnu::noinline]] uint8_t stream_read_byte()
{
    --stream_cursor.remaining;
    return *stream_cursor.next++;
}

// The dictionary size and the high half of the decoded size are never used.
extern "C" uint8_t stream_read_header()
{
    uint8_t properties[properties_bytes];
    for (uint8_t& b : properties)
        b = stream_read_byte();

    Word size = 0;
    for (unsigned i = 0; i < size_bytes; ++i)
        size |= Word{stream_read_byte()} << (8 * i);
    kernel_size = size;

    for (unsigned i = 0; i < size_bytes; ++i)
        stream_read_byte();
    return properties[0];
}

extern "C" void split_properties(uint8_t properties)
{
    Word p = properties;
    if (p >= properties_limit) {
        console_print(incorrect_properties_message);
        halt();
    }
    Word pb = 0;
    for (; p >= lc_values * lp_values; p -= lc_values * lp_values)
        ++pb;
    Word lp = 0;
    for (; p >= lc_values; p -= lc_values)
        ++lp;
    lzma_properties.pb = pb;
    lzma_properties.lp = lp;
    lzma_properties.lc = p;
}
