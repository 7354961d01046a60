// Writes a stream whose end marker comes before the size its header claims:
// the kernel encoded with an end marker, the header's size raised by EXTRA,
// with the encoder's default lc, lp and pb or those given.
// usage: early_end_stream KERNEL EXTRA OUT [LC LP PB]
#include "lzma_alone.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

unsigned long long number(const char* what, const std::string& text)
{
    std::size_t used = 0;
    try {
        const unsigned long long value = std::stoull(text, &used);
        if (used == text.size())
            return value;
    } catch (const std::logic_error&) {
    }
    throw std::invalid_argument(std::string(what) + " is not a number: \"" + text + "\"");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 7) {
        std::cerr << "usage: early_end_stream KERNEL EXTRA OUT [LC LP PB]\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "early_end_stream: cannot read " << argv[1] << "\n";
        return 1;
    }
    const lzma_alone::Bytes kernel{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    lzma_alone::Settings settings;
    settings.end_marker = true;
    lzma_alone::Bytes stream;
    std::uint64_t claimed = 0;
    try {
        if (argc == 7) {
            settings.lc = static_cast<unsigned>(number("LC", argv[4]));
            settings.lp = static_cast<unsigned>(number("LP", argv[5]));
            settings.pb = static_cast<unsigned>(number("PB", argv[6]));
        }
        claimed = kernel.size() + number("EXTRA", argv[2]);
        stream = lzma_alone::encode(kernel, settings);
    } catch (const std::exception& e) {
        std::cerr << "early_end_stream: " << e.what() << "\n";
        return 1;
    }
    for (int i = 0; i < 8; ++i)
        stream[5 + i] = static_cast<std::uint8_t>(claimed >> (8 * i));
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    return out ? 0 : 1;
}
