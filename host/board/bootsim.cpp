// bootsim: boots a loader image in the emulated board and tells how the run
// ended, by exit code, a line on stderr and optionally a JSON report. The
// serial port's bytes go to stdout as they are stored.
#include "board.hpp"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace {

using board::Word;

// Control goes from main, which fills an Options from the command line, to boot, which checks the
// options, loads the image, sets up one board, runs it and turns the outcome into one of these
// codes. Problems found before the run are thrown, mostly as UsageError, and main turns every
// exception from boot into exit_usage. The setup order matters: the image is placed before device
// words are mapped, and strict mode and the serial sink are in place before the first instruction
// runs. The report is read from the board after the run, so it shows the final state.
enum Exit { exit_ok = 0, exit_halted = 1, exit_usage = 2, exit_fault = 3, exit_limit = 4 };

// Marks a message that is already complete for the user. boot rethrows it unchanged where it would
// otherwise add a prefix to a caught exception.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Accepts the whole text or nothing, in the range 0 to 0xFFFFFFFF. `what` names the option in the
// error message.
Word parse_word(const std::string& text, const std::string& what)
{
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        // Base 0 takes the base from the prefix: "0x10" is 16, "010" is 8 and "10" is 10.
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        // Zero can't equal the size of a non-empty text, so a failed conversion is rejected by the
        // same test as trailing characters: "12x" leaves used at 2 with a size of 3.
        used = 0;
    }
    // The sign needs its own test because stoull accepts "-1" and wraps it to a huge unsigned
    // value.
    if (text.empty() || used != text.size() || text[0] == '-' || value > 0xFFFFFFFFull)
        throw UsageError(what + ": '" + text + "' is not a 32-bit number");
    return static_cast<Word>(value);
}

std::array<Word, 4> parse_args(const std::string& text)
{
    std::array<Word, 4> args{};
    std::size_t start = 0;
    for (unsigned i = 0; i < 4; ++i) {
        const auto comma = text.find(',', start);
        const bool last = i == 3;
        // A comma must follow each of the first three words and none may follow the fourth.
        // "1,2,3" fails at i = 2, where no comma is left, and "1,2,3,4,5" fails at i = 3, where
        // one still is.
        if (last != (comma == std::string::npos))
            throw UsageError("--args: '" + text + "' must be four words, A0,A1,A2,A3");
        args[i] = parse_word(text.substr(start, last ? std::string::npos : comma - start), "--args");
        // On the last pass comma is npos and the sum wraps to 0, but the loop ends before start is
        // read again.
        start = comma + 1;
    }
    return args;
}

std::string hex(Word value)
{
    // Ten characters and the terminator are needed: "0x" and eight digits.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// The command line as typed. Words stay text here, so that boot parses them and reports errors
// under the option's name.
struct Options {
    std::string image;
    bool raw = false;
    std::string load = "0x80060000";
    std::string args;
    unsigned ram = 32;
    bool handoff = false;
    // Zero means no limit.
    std::uint64_t max_insns = 0;
    bool strict = false;
    std::string syms;
    std::vector<std::string> maps;
    std::string report;
};

// Takes the board as non-const because cp0() reads through the emulated CPU. Numbers are written
// as JSON integers, so a pc of 0x80060000 appears as 2147876864.
nlohmann::json report_of(board::Board& b, const board::RunResult& result)
{
    using board::Cp0;
    using board::Reg;
    nlohmann::json j;
    j["outcome"] = std::string(board::outcome_name(result.outcome));
    j["pc"] = result.pc;
    j["a0"] = b.reg(Reg::a0);
    j["a1"] = b.reg(Reg::a1);
    j["a2"] = b.reg(Reg::a2);
    j["a3"] = b.reg(Reg::a3);
    j["t9"] = b.reg(Reg::t9);
    j["sp"] = b.reg(Reg::sp);
    j["ra"] = b.reg(Reg::ra);
    j["status"] = b.cp0(Cp0::status);
    j["config"] = b.cp0(Cp0::config);
    j["cause"] = b.cp0(Cp0::cause);
    j["count"] = b.cp0(Cp0::count);
    j["compare"] = b.cp0(Cp0::compare);
    j["watchlo"] = b.cp0(Cp0::watchlo);
    j["watchhi"] = b.cp0(Cp0::watchhi);
    j["insns"] = result.insns;
    j["serial_bytes"] = b.serial().size();
    j["dcache_lines"] = b.cache_ops(board::cache_op_dcache_wb_inv);
    j["icache_lines"] = b.cache_ops(board::cache_op_icache_inv);
    j["syncs"] = b.syncs();
    // The key is left out, not set to null, when the run has no fault address.
    if (result.fault_address)
        j["fault_address"] = *result.fault_address;
    return j;
}

int boot(const Options& o, const CLI::App& app)
{
    // o.load always holds at least its default, so only the option count tells whether the user
    // gave one.
    if (app.count("--load") && !o.raw)
        throw UsageError("--load needs --raw (an ELF container gives its own load address)");
    const auto args = o.args.empty() ? board::default_boot_args : parse_args(o.args);
    std::vector<std::pair<Word, Word>> maps;
    for (const auto& m : o.maps) {
        // Splits at the first '='; a second one stays in the word part, where parse_word rejects
        // it.
        const auto eq = m.find('=');
        if (eq == std::string::npos)
            throw UsageError("--map: '" + m + "' must be ADDR=WORD");
        maps.emplace_back(parse_word(m.substr(0, eq), "--map address"),
                          parse_word(m.substr(eq + 1), "--map word"));
    }
    const std::filesystem::path image_path = o.image;
    // An image given as a bare file name has an empty parent path, so the symbols are then looked
    // for in the current directory.
    const std::filesystem::path syms_path =
        o.syms.empty() ? image_path.parent_path() / "loader-syms.elf" : std::filesystem::path(o.syms);
    if (o.strict && !std::filesystem::exists(syms_path))
        throw UsageError("--strict needs the loader's symbols: " + syms_path.string() +
                         " not found (give it with --syms FILE)");

    board::Image image;
    try {
        // parse_word can throw inside this try. Its UsageError is caught first below, so a bad
        // --load isn't reported as an image that can't be loaded.
        image = o.raw ? board::Image::from_raw(image_path, parse_word(o.load, "--load"))
                      : board::Image::from_elf_container(image_path);
    } catch (const UsageError&) {
        throw;
    } catch (const std::exception& e) {
        throw UsageError(std::string("cannot load the image: ") + e.what());
    }

    // Optional because a Board can't be copied and must outlive the try block that constructs it.
    std::optional<board::Board> b;
    try {
        b.emplace(o.ram);
    } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("--ram: ") + e.what());
    }
    // The loader's symbols give strict mode its map and the trace its code
    // extent; those found beside the image are used only when they fit it.
    std::optional<Word> code_size;
    std::optional<board::AccessMap> strict_map;
    // Symbols the user depends on must load and match the image, or boot stops. Symbols merely
    // found beside the image are dropped silently when they don't.
    const bool syms_asked = o.strict || !o.syms.empty();
    if (std::filesystem::exists(syms_path)) {
        std::optional<board::LoaderLayout> layout;
        try {
            layout = board::LoaderLayout::from(board::Symbols::load(syms_path));
        } catch (const std::exception& e) {
            if (syms_asked)
                throw UsageError(std::string("cannot use the loader's symbols: ") + e.what());
        }
        if (layout && layout->image_size() != image.bytes.size() && syms_asked)
            throw UsageError("the symbols in " + syms_path.string() + " describe an image of " +
                             std::to_string(layout->image_size()) + " bytes, " + image_path.string() +
                             " holds " + std::to_string(image.bytes.size()));
        // Equal size is the only test of fit. code_size then limits the scan in place() to the
        // code; left empty, the whole image is scanned.
        if (layout && layout->image_size() == image.bytes.size()) {
            code_size = layout->code_size();
            if (o.strict) {
                // The access map depends on the stream: lc + lp and the kernel size both come from
                // the header inside the image.
                const auto header = layout->stream_header(image);
                strict_map = board::loader_access_map(*layout, image.load_address, header.lc + header.lp,
                                                      header.kernel_size());
            }
        }
    } else if (!o.syms.empty()) {
        // Reached only without --strict, since a missing symbols file has already stopped a strict
        // run above.
        throw UsageError("--syms: " + syms_path.string() + " not found");
    }
    try {
        b->place(image, code_size);
        for (const auto& [address, word] : maps)
            b->map_device_word(address, word);
    } catch (const std::exception& e) {
        throw UsageError(e.what());
    }
    if (strict_map)
        b->set_strict(*strict_map);
    b->on_serial([](std::uint8_t byte) {
        // Flushing each byte shows output as it is stored, even when a line is incomplete.
        std::fputc(byte, stdout);
        std::fflush(stdout);
    });

    // o.handoff decides whether the run stops at the kernel's first instruction or carries on into
    // the kernel.
    const auto result = b->run(image.entry, args, o.max_insns ? o.max_insns : board::no_limit,
                               o.handoff);
    const std::string after = " after " + std::to_string(result.insns) + " instructions";
    int code = exit_ok;
    switch (result.outcome) {
    case board::Outcome::handoff:
        std::cerr << "bootsim: handoff at " << hex(result.pc) << after << "\n";
        break;
    case board::Outcome::kernel_idle:
        std::cerr << "bootsim: kernel idle at " << hex(result.pc) << after << "\n";
        break;
    case board::Outcome::halted:
        std::cerr << "bootsim: halted in the loader at " << hex(result.pc) << after << "\n";
        code = exit_halted;
        break;
    case board::Outcome::fault:
        std::cerr << "bootsim: fault at " << hex(result.pc) << ": " << result.fault << after << "\n";
        code = exit_fault;
        break;
    case board::Outcome::limit:
        std::cerr << "bootsim: instruction limit reached at " << hex(result.pc) << after << "\n";
        code = exit_limit;
        break;
    // Coming back to the boot monitor counts as a fault here, though the board reports it as a
    // separate outcome.
    case board::Outcome::returned:
        std::cerr << "bootsim: fault: the image returned to the boot monitor" << after << "\n";
        code = exit_fault;
        break;
    }
    // Written for every outcome, after the line on stderr. If writing fails, the exception
    // replaces the run's own exit code with exit_usage.
    if (!o.report.empty()) {
        std::ofstream out(o.report);
        out << report_of(*b, result).dump(2) << "\n";
        if (!out)
            throw std::runtime_error("cannot write the report " + o.report);
    }
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Boots a loader image in the emulated board; the serial port goes to stdout."};
    Options o;
    app.add_option("IMAGE", o.image, "ELF container (or a raw image with --raw)")->required();
    app.add_flag("--raw", o.raw, "IMAGE is a raw image");
    app.add_option("--load", o.load, "where a raw image is placed (default 0x80060000)");
    app.add_option("--args", o.args, "a0..a3 for the call, A0,A1,A2,A3 (default 0x11111111,...,0x44444444)");
    app.add_option("--ram", o.ram, "RAM in MiB (default 32)");
    app.add_flag("--handoff", o.handoff, "stop at the hand-off to the kernel");
    app.add_option("--max-insns", o.max_insns, "stop after this many instructions");
    app.add_flag("--strict", o.strict, "fault on any access outside what the loader may touch");
    app.add_option("--syms", o.syms, "the loader's symbols (default loader-syms.elf beside IMAGE)");
    app.add_option("--map", o.maps, "a read-only device word, ADDR=WORD (physical; repeatable)");
    app.add_option("--report", o.report, "write a JSON report to this file");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // CallForHelp derives from ParseError, so it must be caught first; otherwise --help would
        // end as a usage error. app.exit prints the help and returns 0.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "bootsim: " << e.what() << " (see --help)\n";
        return exit_usage;
    }
    try {
        return boot(o, app);
    } catch (const UsageError& e) {
        std::cerr << "bootsim: " << e.what() << "\n";
        return exit_usage;
    } catch (const std::exception& e) {
        std::cerr << "bootsim: " << e.what() << "\n";
        return exit_usage;
    }
}
