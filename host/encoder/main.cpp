// lzma-alone-encode: compresses a raw kernel into the stream the loader embeds,
// refusing any kernel or setting the loader could not boot.
#include "layout.h"
#include "lzma_alone.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Base of the cached, unmapped MIPS segment; subtracting it from an address there gives the
// physical address.
constexpr std::uint32_t kseg0 = 0x80000000;
// check_ram counts four bytes for each cell. This part stays the same whatever the settings, while
// the literal part doubles with each step of lc + lp.
constexpr unsigned work_area_fixed_cells = 1846;
constexpr unsigned literal_coder_cells = 768;

// Not derived from std::exception, so main catches it separately and prints the message as it
// stands. Other exceptions get the input path put in front, because their text does not name it.
struct Refusal {
    std::string message;
};

std::string hex(std::uint64_t v)
{
    char buf[32];
    // Pads to at least eight digits, as in 0x01800000, and prints wider values in full.
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
    return buf;
}

lzma_alone::Bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Refusal{"cannot read " + path.string()};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const lzma_alone::Bytes& bytes)
{
    // Written beside the target and renamed, so a failed run leaves no half stream behind.
    const fs::path tmp = path.string() + ".tmp";
    {
        // The inner block closes the file before the rename, so the target name only ever receives
        // a finished file.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Flushing brings out errors of data still in the buffer; the destructor would swallow
        // them and the rename would then publish a short file.
        if (!out.flush())
            throw Refusal{"cannot write " + tmp.string()};
    }
    // The temporary file is in the target's own directory, so this stays within one filesystem. On
    // POSIX it replaces an existing target in one step, and a failure throws.
    fs::rename(tmp, path);
}

// The limit is inclusive: a kernel of exactly KERNEL_SIZE_MAX bytes ends right at LINK_BASE, and
// one more byte is refused.
void check_kernel_size(const fs::path& path, std::size_t size)
{
    if (size == 0)
        throw Refusal{path.string() + " is empty: a kernel needs at least 1 byte"};
    if (size > KERNEL_SIZE_MAX)
        throw Refusal{path.string() + " is " + std::to_string(size) +
                      " bytes: the kernel region from " + hex(KERNEL_LOAD_ADDRESS) +
                      " up to link_base " + hex(LINK_BASE) + " holds at most " +
                      std::to_string(KERNEL_SIZE_MAX) + " bytes"};
}

// The single ranges come first, so lc 9 is reported as out of range and not as a bad sum. They
// also bound the sum, so it cannot overflow. The sum is the tighter rule: lc 5 with lp 0 passes
// its range and is still refused.
void check_properties(const lzma_alone::Settings& s)
{
    auto range = [](const char* name, unsigned value, unsigned max) {
        if (value > max)
            throw Refusal{std::string(name) + " " + std::to_string(value) + " is out of range 0 to " +
                          std::to_string(max)};
    };
    range("lc", s.lc, 8);
    range("lp", s.lp, 4);
    range("pb", s.pb, 4);
    if (s.lc + s.lp > 4)
        throw Refusal{"lc " + std::to_string(s.lc) + " + lp " + std::to_string(s.lp) + " = " +
                      std::to_string(s.lc + s.lp) + " exceeds 4, the most liblzma can encode"};
}

// The work_area begins at stack_top, behind the finished image, loader_globals and the stack.
void check_ram(std::uint32_t stream_start, std::size_t stream_size, const lzma_alone::Settings& s,
               unsigned ram_mib)
{
    // The sums are done in 64 bits so that an address near the top of the 32-bit space cannot wrap
    // and appear to fit.
    const std::uint64_t image_end = std::uint64_t{stream_start} + stream_size;
    // Rounds up to the next cache line, leaving an aligned address unchanged. The mask works only
    // while CACHE_LINE_SIZE is a power of two.
    const std::uint64_t globals = (image_end + CACHE_LINE_SIZE - 1) & ~std::uint64_t{CACHE_LINE_SIZE - 1};
    const std::uint64_t stack_top = globals + LOADER_GLOBALS_SIZE + STACK_SIZE;
    // With lc + lp = 3 this is 1846 + 768 * 8 = 7990 cells or 31960 bytes; with 4 it is 14134
    // cells or 56536 bytes.
    const std::uint64_t cells = work_area_fixed_cells + (std::uint64_t{literal_coder_cells} << (s.lc + s.lp));
    const std::uint64_t work_area_end = stack_top + 4 * cells;
    const std::uint64_t ram_end = std::uint64_t{ram_mib} << 20;
    // A work_area that ends exactly at the end of RAM still fits.
    if (work_area_end - kseg0 > ram_end)
        throw Refusal{"the work_area would end at " + hex(work_area_end) + " (physical " +
                      hex(work_area_end - kseg0) + "), past the board's " + std::to_string(ram_mib) +
                      " MiB of RAM (physical " + hex(ram_end) + ")"};
}

}  // namespace

// Exit codes are 0 for a written stream or the help text, 1 for a refused or failed encoding and 2
// for a bad command line. Checks run from cheap to costly, and the output is written only after
// the last of them has passed.
int main(int argc, char** argv)
{
    CLI::App app{"Compresses a raw kernel into the LZMA-alone stream the loader embeds."};
    lzma_alone::Settings settings;
    std::string input, output;
    unsigned ram_mib = 32;
    // Stays empty unless the option is given, and the RAM check is then skipped.
    std::optional<std::uint32_t> stream_start;
    app.add_option("kernel", input, "raw kernel, linked to run at the kernel load address")->required();
    app.add_option("-o,--output", output, "stream file to write")->required();
    app.add_option("--lc", settings.lc, "literal context bits")->capture_default_str();
    app.add_option("--lp", settings.lp, "literal position bits")->capture_default_str();
    app.add_option("--pb", settings.pb, "position bits")->capture_default_str();
    app.add_option("--dict", settings.dict_size, "dictionary size in bytes")->capture_default_str();
    app.add_option("--preset", settings.preset, "liblzma preset 0 to 9")->capture_default_str();
    app.add_flag("--extreme", settings.extreme, "liblzma's extreme variant of the preset");
    app.add_option("--ram-mib", ram_mib, "RAM of the board, in MiB")->capture_default_str();
    app.add_option("--stream-start", stream_start,
                   "address the stream is linked at; enables the RAM check");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // In CLI11 a help request is itself a ParseError, so this handler must stand before the
        // next one, or --help would be reported as an error with code 2.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "lzma-alone-encode: " << e.what() << "\n";
        return 2;
    }

    try {
        // Needs nothing from the kernel, so bad settings are refused before any file is read.
        check_properties(settings);
        const lzma_alone::Bytes kernel = read_file(input);
        check_kernel_size(input, kernel.size());
        const lzma_alone::Bytes stream = lzma_alone::encode(kernel, settings);
        // decode refuses an end marker by default, so this comparison also proves that the body
        // ends by its size alone.
        if (lzma_alone::decode(stream) != kernel)
            throw Refusal{"liblzma does not decode the stream back to " + input};
        // Has to follow the encoding, because the end of the image depends on the compressed size.
        if (stream_start)
            check_ram(*stream_start, stream.size(), settings, ram_mib);
        write_file(output, stream);
    } catch (const Refusal& r) {
        std::cerr << "lzma-alone-encode: " << r.message << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "lzma-alone-encode: " << input << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
