// board-bench (make bench): the board's cost over bare Unicorn. One raw image
// is booted to the hand-off twice: by the board as bootsim's default mode runs
// it, and by a Unicorn with no hook at all, only RAM and a UART that is always
// ready, each on a fresh engine. Prints the wall time of each, the
// instruction count and the board's speed as a share of bare Unicorn's.
#include "board.hpp"

#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using board::Word;
using Clock = std::chrono::steady_clock;

constexpr Word handoff = board::kernel_load_address;
constexpr int rounds = 5;

struct Timed {
    double seconds = 0;
    Word pc = 0;
    std::string serial;
};

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The board as bootsim runs it without options: the trace's code extent from the
// loader's symbols beside the image when they describe it, no strict mode. The
// serial bytes stay in the board (bootsim also writes them to stdout).
Timed board_run(const board::Image& image, const std::filesystem::path& syms, std::uint64_t& insns)
{
    std::optional<Word> code_size;
    if (std::filesystem::exists(syms)) {
        const auto layout = board::LoaderLayout::from(board::Symbols::load(syms));
        if (layout.image_size() == image.bytes.size())
            code_size = layout.code_size();
    }
    board::Board b;
    b.place(image, code_size);
    const auto start = Clock::now();
    const auto run = b.run(image.entry, board::default_boot_args, board::no_limit, true);
    Timed t{since(start), run.pc, b.serial()};
    if (run.outcome != board::Outcome::handoff)
        throw std::runtime_error("the board's run ended in " + std::string(board::outcome_name(run.outcome)) +
                                 (run.fault.empty() ? "" : ": " + run.fault));
    insns = run.insns;
    return t;
}

void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("bare Unicorn: ") + what + ": " + uc_strerror(err));
}

std::uint64_t on_uart_read(uc_engine*, std::uint64_t offset, unsigned, void*)
{
    return offset == board::uart_line_status - board::uart_base ? board::uart_idle_status : 0;
}

void on_uart_write(uc_engine*, std::uint64_t offset, unsigned, std::uint64_t value, void* serial)
{
    if (offset == board::uart_transmit - board::uart_base)
        static_cast<std::string*>(serial)->push_back(static_cast<char>(value));
}

// Unicorn alone, stopped by its own `until` at the hand-off.
Timed bare_run(const board::Image& image)
{
    Timed t;
    uc_engine* uc = nullptr;
    check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc), "uc_open");
    const std::unique_ptr<uc_engine, decltype(&uc_close)> owner(uc, uc_close);
    check(uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_24KC), "CPU model 24Kc");
    check(uc_mem_map(uc, 0, 32u << 20, UC_PROT_ALL), "mapping RAM");
    check(uc_mmio_map(uc, board::physical(board::uart_base), 0x1000, on_uart_read, nullptr, on_uart_write,
                      &t.serial),
          "mapping the UART");
    check(uc_mem_write(uc, board::physical(image.load_address), image.bytes.data(), image.bytes.size()),
          "writing the image");
    for (unsigned i = 0; i < 4; ++i)
        check(uc_reg_write(uc, UC_MIPS_REG_A0 + int(i), &board::default_boot_args[i]), "setting a0..a3");
    check(uc_reg_write(uc, UC_MIPS_REG_T9, &image.entry), "setting t9");
    const auto start = Clock::now();
    check(uc_emu_start(uc, image.entry, handoff, 0, 0), "running");
    t.seconds = since(start);
    check(uc_reg_read(uc, UC_MIPS_REG_PC, &t.pc), "reading pc");
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: board-bench RAW_IMAGE  (a raw loader image; placed and entered at "
                     "0x81800000, symbols read from loader-syms.elf beside it)\n";
        return 2;
    }
    try {
        const std::filesystem::path path = argv[1];
        const auto image = board::Image::from_raw(path, board::link_base);
        // A boot takes a few milliseconds: the fastest of a few, alternated,
        // keeps a busy moment of the machine out of the figure.
        std::uint64_t insns = 0;
        Timed b, u;
        for (int round = 0; round < rounds; ++round) {
            const Timed board = board_run(image, path.parent_path() / "loader-syms.elf", insns);
            const Timed bare = bare_run(image);
            if (bare.pc != handoff || board.pc != handoff)
                throw std::runtime_error("a run did not end at the hand-off");
            if (bare.serial != board.serial)
                throw std::runtime_error("the two runs printed different serial text");
            if (round == 0 || board.seconds < b.seconds)
                b = board;
            if (round == 0 || bare.seconds < u.seconds)
                u = bare;
        }
        const double ratio = u.seconds / b.seconds;
        std::printf("board vs bare Unicorn, %s from 0x%08x to the hand-off at 0x%08x: %llu instructions, "
                    "%zu serial bytes alike\n",
                    path.filename().c_str(), image.entry, handoff, static_cast<unsigned long long>(insns),
                    b.serial.size());
        std::printf("  board (bootsim's default mode): %.3f ms, %.1f M instructions/s\n", b.seconds * 1e3,
                    double(insns) / b.seconds / 1e6);
        std::printf("  bare Unicorn, no hooks:         %.3f ms, %.1f M instructions/s\n", u.seconds * 1e3,
                    double(insns) / u.seconds / 1e6);
        std::printf("  speed ratio board / bare: %.2f (higher is better; 1.00 is bare speed); the fastest "
                    "of %d runs each, wall clock\n",
                    ratio, rounds);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "board-bench: " << e.what() << "\n";
        return 1;
    }
}
