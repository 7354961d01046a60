// lzma-bench: figures, not verdicts. Instructions per decoded byte for the
// decode alone, counted in the board, on the kernel-like data and on the
// image's own stream; the loader's code and string bytes; the instructions
// of a whole boot from entry to hand-off.
#include "decoder_board.hpp"
#include "lzma_alone.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace {

using namespace lzma_test;
namespace fs = std::filesystem;

// Every regular file directly in the folder, not links, in name order (as LC_ALL=C sorts).
Bytes kernel_like_data(const fs::path& dir)
{
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && !e.is_symlink())
            files.push_back(e.path());
    // Directory iteration has no defined order, so without the sort the joined bytes, and with
    // them the stream and the figures, could differ between runs or machines.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    Bytes out;
    for (const auto& f : files) {
        const Bytes b = read_file(f.string());
        out.insert(out.end(), b.begin(), b.end());
    }
    std::printf("kernel-like data: %zu files in %s, %zu bytes\n", files.size(), dir.c_str(), out.size());
    return out;
}

// Decodes in the board and checks the bytes; returns instructions per byte.
double per_byte(const char* name, const Bytes& stream, const Bytes& data)
{
    DecoderBoard d;
    d.load(stream);
    if (!d.read_header().succeeded())
        throw std::runtime_error(std::string(name) + ": header refused");
    // Read before the decode is called, so it holds the count up to the end of the header read;
    // the per-byte figure uses r.insns alone.
    const std::uint64_t header_insns = d.b().insns();
    const auto r = d.loader.call("lzma_decode_to_memory", {}, insn_bound(data.size(), stream.size()));
    // A figure is given just for a decode that returned, left the serial output empty and produced
    // data byte for byte; otherwise the throw ends the bench through main's handler.
    if (r.outcome != board::Outcome::returned || !d.b().serial().empty() || d.output(data.size()) != data)
        throw std::runtime_error(std::string(name) + ": the decode failed or differs");
    const double ipb = static_cast<double>(r.insns) / static_cast<double>(data.size());
    std::printf("%s: %zu bytes from a %zu-byte stream, %llu instructions, %.2f per decoded byte "
                "(header read %llu)\n",
                name, data.size(), stream.size(), static_cast<unsigned long long>(r.insns), ipb,
                static_cast<unsigned long long>(header_insns));
    return ipb;
}

// Section sizes straight from the ELF32 big-endian section table.
struct Section {
    Word address = 0, size = 0;
};

// Walks the section headers, comparing whole names, so .text does not match .text.init; the first
// match wins. A missing name throws rather than giving a zero size.
Section section(const Bytes& elf, const std::string& name)
{
    // Bytes 0x12 0x34 read as 0x1234 whatever the host's byte order; at() throws on an offset past
    // the end of the file.
    auto u16 = [&](std::size_t at) { return Word(elf.at(at) << 8 | elf.at(at + 1)); };
    auto u32 = [&](std::size_t at) { return Word(u16(at) << 16 | u16(at + 2)); };
    // Fields of the ELF32 file header: where the section table starts, the size of an entry, the
    // number of entries, and which entry describes the name table.
    const Word shoff = u32(32), shentsize = u16(46), shnum = u16(48), shstrndx = u16(50);
    // In a section header, +16 is the file offset of the contents; below, +0 is the offset of the
    // name, +12 the address and +20 the size.
    const Word strtab = u32(shoff + shstrndx * shentsize + 16);
    for (Word i = 0; i < shnum; ++i) {
        const std::size_t sh = shoff + i * shentsize;
        const char* n = reinterpret_cast<const char*>(&elf.at(strtab + u32(sh)));
        if (name == n)
            return {u32(sh + 12), u32(sh + 20)};
    }
    throw std::runtime_error("no section " + name);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const fs::path build = loader_test::build_dir();
        const fs::path libs = argc > 1 ? argv[1] : "/usr/mips-linux-gnu/lib";

        const Bytes data = kernel_like_data(libs);
        const Bytes stream = lzma_alone::encode(data, lzma_alone::Settings{});  // lc 1, lp 2, pb 2, 8 MiB, preset 9
        const double a = per_byte("(a) kernel-like data", stream, data);

        const double b = per_byte("(b) demo kernel", read_file((build / "kernel.lzma").string()),
                                  read_file((build / "demo" / "demo-kernel.bin").string()));

        const Bytes syms = read_file((build / "loader-syms.elf").string());
        const Section text = section(syms, ".text"), rodata = section(syms, ".rodata");
        // Counting from the start of .rodata up to the stream leaves the stream itself out:
        // .rodata at 0x1000 and the stream at 0x1234 give 0x234, or 564 bytes. The subtraction is
        // unsigned, so the stream must not start below .rodata.
        const Word strings = loader_test::layout().stream_start - rodata.address;
        std::printf("loader: %u code bytes, %u string bytes, %u together\n", text.size, strings,
                    text.size + strings);

        board::Board boot(32);
        const auto image = board::Image::from_elf_container(build / "loader.elf");
        boot.place(image, loader_test::layout().code_size());
        const auto run = boot.run(image.entry, board::default_boot_args, board::no_limit, true);
        std::printf("boot of loader.elf: %s after %llu instructions from entry\n",
                    std::string(board::outcome_name(run.outcome)).c_str(),
                    static_cast<unsigned long long>(run.insns));
        std::printf("summary: (a) %.2f, (b) %.2f instructions per byte; %u bytes of code and strings\n", a, b,
                    text.size + strings);
        // A boot that ends without a hand-off still gets its figures printed; the exit status is
        // what reports it.
        return run.outcome == board::Outcome::handoff ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "lzma-bench: " << e.what() << "\n";
        return 1;
    }
}
