// Valid streams in bulk: composed ones for every properties byte, and
// liblzma's for real data, decode to the bytes they were made from.
#include "decode_check.hpp"
#include "lzma_alone.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

namespace {

using namespace lzma_test;

class EveryPropertiesByte : public testing::TestWithParam<unsigned> {};

TEST_P(EveryPropertiesByte, RandomComposedStreamDecodes)
{
    const unsigned p = GetParam();
    // Inverts (pb * 5 + lp) * 9 + lc; for example, 224 gives lc 8, lp 4, pb 4.
    const unsigned lc = p % 9, lp = (p / 9) % 5, pb = p / 45;
    composer::RandomOptions options;
    options.max_output = 6000;
    // Odd bytes ask for an end marker, even ones do without it, so both ways to finish are run
    // across the properties.
    options.end_marker = p % 2 == 1;
    // The properties byte is also the seed, so a failing case can be repeated by its parameter
    // alone.
    const auto symbols = composer::random_symbols(p, 400, options);
    const composer::Composed c = compose_with_cells(lc, lp, pb, symbols);
    // Without this check, a composed stream that is invalid would pass as soon as the decoder
    // reported a data error.
    ASSERT_TRUE(c.expected.has_value());
    // One board serves every parameter run in this process; load resets the globals and logs
    // between them.
    static DecoderBoard d;
    expect_decodes_as_composed(d, c);
}

// Range leaves out its end, so the parameters are 0 to 224.
INSTANTIATE_TEST_SUITE_P(Properties, EveryPropertiesByte, testing::Range(0u, 225u));

Bytes kernel_like(std::size_t size)
{
    // The cross toolchain's libraries, in name order: machine code much like a kernel's.
    std::vector<std::filesystem::path> files;
    // Symbolic links are skipped so that a library with several names enters the data once.
    for (const auto& e : std::filesystem::directory_iterator("/usr/mips-linux-gnu/lib"))
        if (e.is_regular_file() && !e.is_symlink())
            files.push_back(e.path());
    // Directory iteration has no fixed order; sorting makes the data the same on every run over
    // the same files.
    std::sort(files.begin(), files.end());
    Bytes out;
    for (const auto& f : files) {
        const Bytes b = read_file(f.string());
        out.insert(out.end(), b.begin(), b.end());
        if (out.size() >= size)
            break;
    }
    // Too little data is an error, because a shorter input would quietly test less than the case
    // names.
    if (out.size() < size)
        throw std::runtime_error("too little data in /usr/mips-linux-gnu/lib");
    out.resize(size);
    return out;
}

Bytes text_like(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    const std::string words[] = {"kernel ", "loader ", "decode ", "stream ", "\n", "0x80060000 ", "range "};
    Bytes out;
    while (out.size() < size) {
        const std::string& w = words[rng() % std::size(words)];
        out.insert(out.end(), w.begin(), w.end());
        // About one word in five is followed by a random byte, which breaks up the long matches
        // that repeated words would give.
        if (rng() % 5 == 0)
            out.push_back(static_cast<std::uint8_t>(rng()));
    }
    // The last word may run past the size. For size 1 just the first byte of the first word
    // remains.
    out.resize(size);
    return out;
}

struct Real {
    std::string name;
    std::size_t size;
    // Chooses the source of the data: kernel_like when true, text_like when false.
    bool machine_code;
    lzma_alone::Settings settings;
};

lzma_alone::Settings settings(unsigned lc, unsigned lp, unsigned pb, unsigned preset, bool end_marker,
                              bool extreme = false)
{
    lzma_alone::Settings s;
    s.lc = lc;
    s.lp = lp;
    s.pb = pb;
    s.preset = preset;
    s.end_marker = end_marker;
    s.extreme = extreme;
    return s;
}

void PrintTo(const Real& r, std::ostream* os) { *os << r.name; }

class LiblzmaStream : public testing::TestWithParam<Real> {};

TEST_P(LiblzmaStream, DecodesToTheSameBytes)
{
    const Real& r = GetParam();
    // Text is seeded with its own size, so two text cases of equal size, such as TextLc4 and
    // TextLp4Pb4, encode the same bytes under different settings.
    const Bytes data = r.machine_code ? kernel_like(r.size) : text_like(r.size, static_cast<unsigned>(r.size));
    const Bytes stream = lzma_alone::encode(data, r.settings);
    static DecoderBoard d;
    // Painted before the decode: the area for the output and 64 bytes behind it, which must come
    // through unchanged.
    d.b().fill(output_address, data.size() + 64, untouched);
    d.load(stream);
    const Decoded got = d.decode(insn_bound(data.size(), stream.size()));
    ASSERT_TRUE(got.succeeded()) << got.describe();
    EXPECT_TRUE(d.output(data.size()) == data);
    const Bytes after = d.b().read(output_address + static_cast<Word>(data.size()), 64);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](std::uint8_t b) { return b == untouched; }));
}

// Every case keeps lc + lp at 4 or below, the limit of liblzma's encoder; larger sums are covered
// by the composed streams above.
INSTANTIATE_TEST_SUITE_P(
    Data, LiblzmaStream,
    testing::Values(Real{"OneByte", 1, false, settings(3, 0, 2, 6, false)},
                    Real{"OneByteEndMarker", 1, false, settings(3, 0, 2, 6, true)},
                    Real{"TwoBytes", 2, true, settings(1, 2, 2, 9, false)},
                    Real{"TextPreset0", 5000, false, settings(3, 0, 2, 0, false)},
                    Real{"TextLc4", 70000, false, settings(4, 0, 0, 6, true)},
                    Real{"TextLp4Pb4", 70000, false, settings(0, 4, 4, 9, false)},
                    Real{"Code64K", 65536, true, settings(1, 2, 2, 9, true)},
                    Real{"CodeLc0Lp0Pb0", 300000, true, settings(0, 0, 0, 6, false)},
                    Real{"Code1MiBExtreme", 1 << 20, true, settings(2, 2, 2, 9, true, true)},
                    Real{"Code3MiBImageSettings", 3 << 20, true, settings(1, 2, 2, 9, false)}),
    [](const auto& info) { return info.param.name; });

}  // namespace
