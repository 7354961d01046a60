// bootsim as a script sees it: exit codes, the line on stderr, the serial
// bytes on stdout and the JSON report.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// Runs the bootsim program through the shell, once or more per test, and judges it by its exit
// code, its output streams and its JSON report. Each run redirects both streams to scratch files
// that are read back afterwards. One parameterized suite covers runs of guest programs and refused
// command lines; in its tables 0 means the kernel was reached, 1 a halt in the loader, 2 a usage
// error, 3 a fault and 4 the instruction limit. The report tests add a report option in front of
// the arguments and examine the parsed fields.
const std::filesystem::path programs = BOARD_TEST_PROGRAMS;

struct Outcome {
    // Stays -1 unless the command ended by a normal exit; no case expects that value.
    int exit_code = -1;
    std::string out, err;
};

std::string slurp(const std::filesystem::path& file)
{
    // Opened as binary so serial bytes arrive unchanged. A file that cannot be opened gives an
    // empty string, not an error.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Tests run in parallel processes: each keeps its files apart.
std::filesystem::path scratch(const std::string& name)
{
    return std::filesystem::path(::testing::TempDir()) /
           ("bootsim-" + std::to_string(::getpid()) + "-" + name);
}

// Single quotes stop the shell from expanding anything inside; the word must not contain a single
// quote itself.
std::string quoted(const std::string& word) { return "'" + word + "'"; }

// Arguments naming a program of these tests are given as "@name".
Outcome bootsim(const std::vector<std::string>& args)
{
    // Every run in this process uses the same two files. The redirections truncate them, so
    // nothing of an earlier run remains.
    const auto out = scratch("out"), err = scratch("err");
    std::string command = quoted(BOOTSIM);
    for (const auto& a : args)
        command += " " + quoted(a.starts_with("@") ? (programs / a.substr(1)).string() : a);
    // Standard input comes from the null device, so a run can never wait for the terminal.
    command += " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " </dev/null";
    const int status = std::system(command.c_str());
    Outcome o;
    // system() returns a wait status, not an exit code, and the code inside it is valid only after
    // a normal exit.
    o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = slurp(out);
    o.err = slurp(err);
    return o;
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* message;                  // part of the one line on stderr
    // An empty string demands that stdout be empty; leaving the optional unset skips the check.
    std::optional<std::string> serial;    // stdout, when it matters
};

class Bootsim : public ::testing::TestWithParam<Case> {};

TEST_P(Bootsim, ExitCodeAndMessageTellHowTheRunEnded)
{
    const auto& c = GetParam();
    const auto r = bootsim(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_TRUE(r.err.starts_with("bootsim: ")) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Exactly one newline together with the prefix check means one message line and nothing else,
    // for successful runs too.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (c.serial) {
        EXPECT_EQ(r.out, *c.serial);
    }
}

// A raw image carries no address of its own, so the loaders linked to run here need it passed with
// --load.
const std::string link = "0x81800000";

// HandOff and RawImageElsewhere run the same loader; the option decides whether the run stops at
// the kernel's first instruction or goes on to its idle loop. In StrictReadAhead the next byte to
// be written is 0x80060004, so 4 bytes were out when the loader read beyond them. Limit stops
// before the first serial byte. The last two cases run one program, and mapping the word it reads
// turns a fault into a normal halt.
INSTANTIATE_TEST_SUITE_P(
    Runs, Bootsim,
    ::testing::Values(
        Case{"ElfContainerHalts", {"@hello.elf"}, 1, "halted in the loader at 0x8006", "hi\n"},
        Case{"RawImageAtTheDefaultAddress", {"--raw", "@hello.bin"}, 1, "halted in the loader", "hi\n"},
        Case{"RawImageElsewhere", {"--raw", "--load", link, "@mini_loader.bin"}, 0,
             "kernel idle at 0x80060000", ""},
        Case{"HandOff", {"--raw", "--load", link, "--handoff", "@mini_loader.bin"}, 0,
             "handoff at 0x80060000 after 7 instructions", ""},
        Case{"StrictWithinTheMap",
             {"--raw", "--load", link, "--strict", "--syms", "@mini_loader.elf", "@mini_loader.bin"}, 0,
             "kernel idle at 0x80060000", ""},
        Case{"StrictStray",
             {"--raw", "--load", link, "--strict", "--syms", "@stray_loader.elf", "@stray_loader.bin"}, 3,
             "fault at 0x81800014: write of 4 bytes at 0x80060008", ""},
        Case{"StrictReadAhead",
             {"--raw", "--load", link, "--strict", "--syms", "@ahead_loader.elf", "@ahead_loader.bin"}, 3,
             "fault at 0x81800010: read of 4 bytes at 0x80060004 in the kernel region at or past the next "
             "byte to be written, 0x80060004", ""},
        Case{"Limit", {"--max-insns", "3", "@hello.elf"}, 4, "instruction limit reached", ""},
        Case{"UnmappedDevice", {"--raw", "@devread.bin"}, 3, "unmapped read of 4 bytes at 0xb8060090", ""},
        Case{"MappedDevice", {"--raw", "--map", "0x18060090=0x121", "@devread.bin"}, 1, "halted", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Every case expects code 2 and an empty stdout: the command is refused before the guest sends
// anything. 0x100000000 is one more than a 32-bit word can hold. MapOverRam gives a physical
// address inside RAM, and SymbolsOfAnotherImage is caught by comparing the image size the symbols
// describe with the file's.
INSTANTIATE_TEST_SUITE_P(
    UsageErrors, Bootsim,
    ::testing::Values(
        Case{"NoImage", {}, 2, "IMAGE", ""},
        Case{"UnknownOption", {"--bogus", "@hello.elf"}, 2, "--bogus", ""},
        Case{"ThreeArgs", {"--args", "1,2,3", "@hello.elf"}, 2, "must be four words", ""},
        Case{"FiveArgs", {"--args", "1,2,3,4,5", "@hello.elf"}, 2, "must be four words", ""},
        Case{"ArgNotANumber", {"--args", "1,2,3,x", "@hello.elf"}, 2, "'x' is not a 32-bit number", ""},
        Case{"ArgTooWide", {"--args", "1,2,3,0x100000000", "@hello.elf"}, 2, "not a 32-bit number", ""},
        Case{"LoadWithoutRaw", {"--load", link, "@hello.elf"}, 2, "--load needs --raw", ""},
        Case{"StrictWithoutSymbols", {"--strict", "@hello.elf"}, 2, "--strict needs the loader's symbols", ""},
        Case{"SymbolsOfAnotherKind", {"--strict", "--syms", "@snippets.elf", "@hello.elf"}, 2,
             "no symbol 'stream_start'", ""},
        Case{"SymbolsOfAnotherImage", {"--raw", "--syms", "@mini_loader.elf", "@hello.bin"}, 2,
             "describe an image of 48 bytes", ""},
        Case{"MissingSymbols", {"--syms", "@no-such-syms.elf", "@hello.elf"}, 2, "--syms:", ""},
        Case{"NoRam", {"--ram", "0", "@hello.elf"}, 2, "--ram", ""},
        Case{"TooMuchRam", {"--ram", "4096", "@hello.elf"}, 2, "--ram", ""},
        Case{"MissingImage", {"@no-such-image.elf"}, 2, "cannot load the image", ""},
        Case{"RawImageAsElf", {"@hello.bin"}, 2, "not an ELF file", ""},
        Case{"MapWithoutWord", {"--map", "0x18060090", "@hello.elf"}, 2, "must be ADDR=WORD", ""},
        Case{"MapOverRam", {"--map", "0x1000=1", "@hello.elf"}, 2, "would cover RAM", ""},
        Case{"LimitNotANumber", {"--max-insns", "many", "@hello.elf"}, 2, "--max-insns", ""}),
    [](const auto& info) { return std::string(info.param.name); });

nlohmann::json report_of(std::vector<std::string> args)
{
    const auto file = scratch("report.json");
    // Without this, a run that wrote no report could pass on the one left by an earlier call in
    // the same test. Now the parse meets an empty string and throws.
    std::filesystem::remove(file);
    args.insert(args.begin(), {"--report", file.string()});
    // The exit code is ignored on purpose, as faulted and limited runs are expected to leave a
    // report as well.
    bootsim(args);
    return nlohmann::json::parse(slurp(file));
}

TEST(BootsimReport, HoldsEveryFieldAsIntegers)
{
    // The last argument has its top bit set and must come back as 4294967295, not as -1.
    const auto j = report_of({"--raw", "--load", link, "--handoff", "--args", "1,2,0x80f00000,0xffffffff",
                              "@mini_loader.bin"});
    for (const char* key : {"pc", "a0", "a1", "a2", "a3", "t9", "sp", "ra", "status", "config", "cause",
                            "count", "compare", "watchlo", "watchhi", "insns", "serial_bytes",
                            "dcache_lines", "icache_lines", "syncs"})
        EXPECT_TRUE(j.contains(key) && j[key].is_number_integer()) << key;
    EXPECT_EQ(j["outcome"], "handoff");
    EXPECT_EQ(j["pc"], 0x80060000u);
    EXPECT_EQ(j["a0"], 1u);
    EXPECT_EQ(j["a1"], 2u);
    EXPECT_EQ(j["a2"], 0x80F00000u);
    EXPECT_EQ(j["a3"], 0xFFFFFFFFu);
    EXPECT_EQ(j["t9"], 0x81800000u);    // the boot monitor calls through t9
    EXPECT_EQ(j["ra"], 0xBFC00000u);    // and returns into its ROM
    EXPECT_EQ(j["status"], 0x00400004u);
    EXPECT_EQ(j["config"], 0x80008482u);
    EXPECT_EQ(j["insns"], 7u);
    EXPECT_EQ(j["serial_bytes"], 0u);
    EXPECT_EQ(j["syncs"], 0u);
    // The key is absent, not null or zero, unless the run ended in a fault.
    EXPECT_FALSE(j.contains("fault_address"));
}

TEST(BootsimReport, NamesTheOutcomeAndTheFaultAddress)
{
    const auto fault = report_of({"--raw", "@devread.bin"});
    EXPECT_EQ(fault["outcome"], "fault");
    EXPECT_EQ(fault["fault_address"], 0xB8060090u);
    // The second instruction of the image, which loads at the default address 0x80060000.
    EXPECT_EQ(fault["pc"], 0x80060004u);

    const auto halted = report_of({"@hello.elf"});
    EXPECT_EQ(halted["outcome"], "halted");
    // The two letters and the newline.
    EXPECT_EQ(halted["serial_bytes"], 3u);
    // The report spells this outcome with a hyphen, while the line on stderr uses a space.
    EXPECT_EQ(report_of({"--raw", "--load", link, "@mini_loader.bin"})["outcome"], "kernel-idle");
    EXPECT_EQ(report_of({"--max-insns", "3", "@hello.elf"})["outcome"], "limit");
}

TEST(Bootsim, DefaultArgumentsAreDistinctAndNonZero)
{
    const auto j = report_of({"--raw", "--load", link, "--handoff", "@mini_loader.bin"});
    const std::vector<unsigned> args{j["a0"], j["a1"], j["a2"], j["a3"]};
    // Compares each argument with those before it, which covers all six pairs. Distinct non-zero
    // defaults make a swapped, lost or cleared argument visible at the hand-off.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NE(args[i], 0u);
        for (std::size_t k = 0; k < i; ++k)
            EXPECT_NE(args[i], args[k]);
    }
}

}  // namespace
