// Writes a stream whose end marker comes before the size its header claims:
// the kernel encoded with an end marker, the header's size raised by EXTRA.
// usage: early_end_stream KERNEL EXTRA OUT
#include "lzma_alone.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: early_end_stream KERNEL EXTRA OUT\n";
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
    lzma_alone::Bytes stream = lzma_alone::encode(kernel, settings);
    const std::uint64_t claimed = kernel.size() + std::stoull(argv[2]);
    for (int i = 0; i < 8; ++i)
        stream[5 + i] = static_cast<std::uint8_t>(claimed >> (8 * i));
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    return out ? 0 : 1;
}
