// The build's encoder: what it writes, and every kernel or setting it refuses.
#include "layout.h"
#include "lzma_alone.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using lzma_alone::Bytes;

struct ToolResult {
    int exit_code;
    std::string err;
};

// Gives each test its own directory, named after the process and the test, and removes it
// afterwards. Tests pass files and arguments to the real encoder program and look only at its exit
// code, its stderr and the file it leaves.
class EncoderTool : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("encoder-test-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Names of parameterized tests contain a slash, as in "/empty", so the path can have more than
    // one missing level; create_directories makes them all.
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write(const std::string& name, const Bytes& bytes)
    {
        const fs::path p = dir / name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the encoder is started.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p;
    }

    static Bytes read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The arguments go to the shell unquoted, which lets one string carry several options. Paths
    // within them must therefore hold no spaces or shell characters.
    ToolResult encode(const std::string& args)
    {
        const fs::path err = dir / "stderr";
        const std::string cmd = std::string(ENCODER) + " " + args + " 2>" + err.string();
        const int status = std::system(cmd.c_str());
        std::ifstream in(err);
        return {WEXITSTATUS(status), std::string(std::istreambuf_iterator<char>(in), {})};
    }
};

// Every third byte is random and the others change only once in 16 positions, so the data holds
// both parts that compress well and parts that do not. The fixed seed makes every run see the same
// bytes.
Bytes sample(std::size_t n)
{
    std::mt19937 rng(7);
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = (i % 3 == 0) ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>(i >> 4);
    return b;
}

TEST_F(EncoderTool, WritesHeaderWithTrueSizeAndBodyWithoutEndMarker)
{
    const Bytes kernel = sample(100'000);
    const fs::path in = write("kernel.bin", kernel);
    const fs::path out = dir / "kernel.lzma";
    const ToolResult r = encode(in.string() + " -o " + out.string());
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const Bytes stream = read(out);
    ASSERT_GT(stream.size(), lzma_alone::header_size);
    const Bytes header(stream.begin(), stream.begin() + 13);
    // 0x6D stands for lc 1, lp 2, pb 2; the next four bytes are the 8 MiB dictionary, 0x00800000;
    // the last eight are 100000, or 0x186A0. All numbers are stored lowest byte first.
    EXPECT_EQ(header, (Bytes{0x6D, 0x00, 0x00, 0x80, 0x00, 0xA0, 0x86, 0x01, 0x00, 0, 0, 0, 0}));
    // liblzma's decoder refuses an end marker unless it is allowed, so this
    // proves the body ends by its size alone.
    EXPECT_EQ(lzma_alone::decode(stream, false), kernel);
}

TEST_F(EncoderTool, ChosenPropertiesAndDictionaryReachTheHeader)
{
    const fs::path in = write("kernel.bin", sample(5000));
    const fs::path out = dir / "kernel.lzma";
    const ToolResult r = encode(in.string() + " -o " + out.string() + " --lc 3 --lp 0 --pb 2 --dict 65536 --preset 6");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Bytes stream = read(out);
    // lc 3, lp 0, pb 2 give (2 * 5 + 0) * 9 + 3 = 93, or 0x5D. The dictionary below is 65536, or
    // 0x00010000.
    EXPECT_EQ(stream[0], 0x5D);
    EXPECT_EQ(Bytes(stream.begin() + 1, stream.begin() + 5), (Bytes{0x00, 0x00, 0x01, 0x00}));
}

// The accepting side of the size limit; the case one_byte_too_many below covers the refusing side.
// Preset 0 and a single repeated byte keep the run on 24 MB short.
TEST_F(EncoderTool, AcceptsTheLargestKernel)
{
    const fs::path in = write("kernel.bin", Bytes(KERNEL_SIZE_MAX, 0x5A));
    const fs::path out = dir / "kernel.lzma";
    const ToolResult r = encode(in.string() + " -o " + out.string() + " --preset 0");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Bytes stream = read(out);
    // 24772608 is 0x017A0000, the distance from 0x80060000 to 0x81800000.
    EXPECT_EQ(Bytes(stream.begin() + 5, stream.begin() + 13), (Bytes{0x00, 0x00, 0x7A, 0x01, 0, 0, 0, 0}));
}

// One refused run: the kernel's length in bytes, the extra arguments and a part of the message
// that must appear on stderr.
struct Refusal {
    const char* name;
    std::size_t kernel_bytes;
    const char* args;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.name;
}

// Joins the directory and helpers of EncoderTool with a parameter, which TEST_P needs.
class EncoderRefusal : public EncoderTool, public ::testing::WithParamInterface<Refusal> {};

TEST_P(EncoderRefusal, ExitsOneNamingTheLimitAndTheValue)
{
    const Refusal& c = GetParam();
    const fs::path in = write("kernel.bin", Bytes(c.kernel_bytes, 0x11));
    const fs::path out = dir / "kernel.lzma";
    const ToolResult r = encode(in.string() + " -o " + out.string() + " --preset 0 " + c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Holds because the encoder opens its output only after every check has passed.
    EXPECT_FALSE(fs::exists(out)) << "no stream may be left behind";
}

// The cases ram and ram_message run the same command and check two halves of one message, leaving
// out the exact end address between them. With 24 MiB the RAM ends at physical 0x01800000, and the
// stream starts at 0x01800150, already past it. The wide case leaves 0xC400 = 50176 bytes below
// the 32 MiB mark, while the work_area for lc + lp = 4 alone takes 56536.
INSTANTIATE_TEST_SUITE_P(
    Limits, EncoderRefusal,
    ::testing::Values(
        Refusal{"empty", 0, "", "is empty: a kernel needs at least 1 byte"},
        Refusal{"one_byte_too_many", KERNEL_SIZE_MAX + 1, "",
                "is 24772609 bytes: the kernel region from 0x80060000 up to link_base 0x81800000 holds at most 24772608 bytes"},
        Refusal{"lc", 10, "--lc 9", "lc 9 is out of range 0 to 8"},
        Refusal{"lp", 10, "--lp 5", "lp 5 is out of range 0 to 4"},
        Refusal{"pb", 10, "--pb 5", "pb 5 is out of range 0 to 4"},
        Refusal{"beyond_liblzma", 10, "--lc 3 --lp 2", "lc 3 + lp 2 = 5 exceeds 4, the most liblzma can encode"},
        Refusal{"ram", 10, "--stream-start 0x81800150 --ram-mib 24",
                "(physical 0x0180"},
        Refusal{"ram_message", 10, "--stream-start 0x81800150 --ram-mib 24",
                "), past the board's 24 MiB of RAM (physical 0x01800000)"},
        Refusal{"ram_for_wide_literal_coders", 10, "--lc 4 --lp 0 --stream-start 0x81FF3C00 --ram-mib 32",
                "past the board's 32 MiB of RAM"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EncoderTool, RamCheckCountsTheLiteralCoders)
{
    // The same place fits with lc + lp = 3 and not with 4: the work_area grows with lc + lp.
    const fs::path in = write("kernel.bin", Bytes(10, 1));
    // From this address 50176 bytes remain in the default 32 MiB. With lc + lp = 3 the work_area
    // takes 31960, leaving 18216 for the stream, the globals and the stack. A larger stack or
    // globals area in layout.h eats into that margin and can turn the first expectation around.
    const std::string base = in.string() + " -o " + (dir / "out").string() + " --preset 0 --stream-start 0x81FF3C00";
    EXPECT_EQ(encode(base + " --lc 1 --lp 2").exit_code, 0);
    EXPECT_EQ(encode(base + " --lc 4 --lp 0").exit_code, 1);
}

TEST_F(EncoderTool, BadUsageExitsTwo)
{
    const fs::path in = write("kernel.bin", Bytes(10, 1));
    EXPECT_EQ(encode(in.string()).exit_code, 2) << "no output named";
    // The parser rejects the word before anything is read or written, so the relative output name
    // x never becomes a file.
    EXPECT_EQ(encode(in.string() + " -o x --lc seven").exit_code, 2);
    EXPECT_EQ(encode("").exit_code, 2);
}

// The settings are valid here, so the run gets past check_properties and fails when opening the
// kernel, which counts as a refusal with code 1 and not as bad usage.
TEST_F(EncoderTool, UnreadableKernelIsNamed)
{
    const ToolResult r = encode((dir / "missing.bin").string() + " -o " + (dir / "out").string());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
}

}  // namespace
