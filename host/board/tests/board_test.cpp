// The board through its API, on small routines assembled for these tests.
#include "board.hpp"
#include "mips.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace board;

const std::filesystem::path programs = BOARD_TEST_PROGRAMS;

const Symbols& snippet_symbols()
{
    static const Symbols symbols = Symbols::load(programs / "snippets.elf");
    return symbols;
}

Word sym(std::string_view name) { return snippet_symbols()[name]; }

constexpr Word stack = 0x80200000;
constexpr std::uint64_t plenty = 1'000'000;

// A board with the snippets placed as the loader would be.
struct Snippets : ::testing::Test {
    Board board;
    Snippets() { board.place(Image::from_elf_container(programs / "snippets.elf")); }
    CallResult call(std::string_view routine, std::vector<Word> args = {})
    {
        return board.call(sym(routine), args, stack, plenty);
    }
};

TEST_F(Snippets, CallPassesSixO32ArgumentsAndReturnsV0)
{
    const std::vector<Word> args{1, 2, 3, 4, 5, 6};
    const auto r = call("weigh6", args);
    EXPECT_EQ(r.outcome, Outcome::returned);
    EXPECT_EQ(r.v0, 1u + 2 * 2 + 4 * 3 + 8 * 4 + 16 * 5 + 32 * 6);
    EXPECT_EQ(r.insns, 13u);
    EXPECT_EQ(board.reg(Reg::sp), stack);
    EXPECT_EQ(board.read_word(stack + 16), 5u);
    EXPECT_EQ(board.read_word(stack + 20), 6u);
}

TEST_F(Snippets, StoresToTheTransmitRegisterReachTheSerialStream)
{
    for (Word word : {0x41u, 0x0Au, 0x0Du, 0x00u, 0xFFFFFF80u, 0xFFFFFFFFu})
        ASSERT_EQ(call("uart_store_word", {word}).outcome, Outcome::returned);
    EXPECT_EQ(board.serial(), std::string("A\n\r\0\x80\xFF", 6));
    ASSERT_EQ(board.uart_log().size(), 6u);
    EXPECT_EQ(board.uart_log()[4].kind, UartAccess::Kind::transmit);
    EXPECT_EQ(board.uart_log()[4].value, 0xFFFFFF80u);

    std::string seen;
    board.on_serial([&](std::uint8_t byte) { seen.push_back(static_cast<char>(byte)); });
    call("uart_store_word", {'z'});
    EXPECT_EQ(seen, "z");
}

struct WrongUartAccess {
    const char* routine;
    Word address;
};

class UartFaults : public Snippets, public ::testing::WithParamInterface<WrongUartAccess> {};

TEST_P(UartFaults, AnyOtherWidthOrRegisterIsAFaultAtItsInstruction)
{
    const auto& c = GetParam();
    const auto r = call(c.routine, {0x41});
    EXPECT_EQ(r.outcome, Outcome::fault);
    EXPECT_EQ(r.fault_address, c.address);
    EXPECT_EQ(r.pc, sym(std::string(c.routine) + "_at"));
    EXPECT_NE(r.fault.find("UART"), std::string::npos) << r.fault;
    EXPECT_EQ(board.serial(), "");
}

INSTANTIATE_TEST_SUITE_P(Board, UartFaults,
                         ::testing::Values(WrongUartAccess{"uart_sb", 0xB8020000},
                                           WrongUartAccess{"uart_sh", 0xB8020000},
                                           WrongUartAccess{"uart_lb_status", 0xB8020017},
                                           WrongUartAccess{"uart_lw_receive", 0xB8020000},
                                           WrongUartAccess{"uart_sw_status", 0xB8020014},
                                           WrongUartAccess{"uart_sw_scratch", 0xB802001C}));

TEST_F(Snippets, ScriptedLineStatusIsHandedOutInOrderThenReady)
{
    board.script_line_status({0x00, 0x00, 0x60, 0x01, 0x40, 0x20});
    ASSERT_EQ(call("uart_put", {'x'}).outcome, Outcome::returned);
    ASSERT_EQ(call("uart_put", {'y'}).outcome, Outcome::returned);
    using K = UartAccess::Kind;
    const std::vector<std::pair<K, Word>> expected{
        {K::status_read, 0x00}, {K::status_read, 0x00}, {K::status_read, 0x60}, {K::transmit, 'x'},
        {K::status_read, 0x01}, {K::status_read, 0x40}, {K::status_read, 0x20},
        {K::status_read, 0x60}, {K::transmit, 'y'}, {K::status_read, 0x60}};
    ASSERT_EQ(board.uart_log().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(board.uart_log()[i].kind, expected[i].first) << i;
        EXPECT_EQ(board.uart_log()[i].value, expected[i].second) << i;
    }
    EXPECT_EQ(board.serial(), "xy");
}

struct TracePlacement {
    const char* name;
    bool code_extent_known;
    bool index_op_traced;
};

class CacheTrace : public ::testing::TestWithParam<TracePlacement> {};

TEST_P(CacheTrace, CacheSyncAndEhbAreTracedInOrderWithTheirAddresses)
{
    const auto& c = GetParam();
    Board board;
    const auto image = Image::from_elf_container(programs / "snippets.elf");
    if (c.code_extent_known)
        board.place(image, static_cast<Word>(image.bytes.size()));
    else
        board.place(image);
    const auto r = board.call(sym("cache_trace"), std::vector<Word>{0x80001000}, stack, plenty);
    ASSERT_EQ(r.outcome, Outcome::returned);

    using K = TraceEntry::Kind;
    struct Want {
        K kind;
        unsigned op;
        Word address;
        const char* at;
        std::uint64_t insn;
    };
    std::vector<Want> want{{K::cache, 0x15, 0x80001000, "cache_trace_a", 0},
                           {K::cache, 0x10, 0x80001000, "cache_trace_b", 1},
                           {K::sync, 0, 0, "cache_trace_c", 3},
                           {K::ehb, 0, 0, "cache_trace_d", 4},
                           {K::cache, 0x15, 0x8000101C, "cache_trace_e", 5}};
    if (c.index_op_traced)
        want.push_back({K::cache, 0x01, 0x80001060, "cache_trace_f", 6});
    const auto& trace = board.trace();
    ASSERT_EQ(trace.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(trace[i].kind, want[i].kind) << i;
        EXPECT_EQ(trace[i].op, want[i].op) << i;
        EXPECT_EQ(trace[i].address, want[i].address) << i;
        EXPECT_EQ(trace[i].pc, sym(want[i].at)) << i;
        EXPECT_EQ(trace[i].insn, want[i].insn) << i;
    }
    EXPECT_EQ(board.cache_ops(cache_op_dcache_wb_inv), 2u);
    EXPECT_EQ(board.cache_ops(cache_op_icache_inv), 1u);
    EXPECT_EQ(board.syncs(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Board, CacheTrace,
                         ::testing::Values(TracePlacement{"WholeImageScanned", false, false},
                                           TracePlacement{"CodeExtentGiven", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where a run ends: a symbol of the snippets, or an address.
struct Place {
    const char* symbol = nullptr;
    Word address = 0;
    Word resolve() const { return symbol ? sym(symbol) : address; }
};

struct Ending {
    const char* name;
    const char* routine;
    Word a0;
    Outcome outcome;
    Place pc;
    std::optional<Place> fault_address;
};

class Endings : public Snippets, public ::testing::WithParamInterface<Ending> {};

TEST_P(Endings, RunsEndWithTheRightOutcomeAndAddress)
{
    const auto& c = GetParam();
    board.write_word(0x80400000, mips::self_branch);
    const auto r = call(c.routine, {c.a0});
    EXPECT_EQ(r.outcome, c.outcome) << r.fault;
    EXPECT_EQ(r.pc, c.pc.resolve());
    if (c.fault_address) {
        EXPECT_EQ(r.fault_address, c.fault_address->resolve());
        EXPECT_FALSE(r.fault.empty());
    } else {
        EXPECT_EQ(r.fault_address, std::nullopt);
    }
}

constexpr Place at(const char* symbol) { return {symbol, 0}; }
constexpr Place at(Word address) { return {nullptr, address}; }

INSTANTIATE_TEST_SUITE_P(
    Board, Endings,
    ::testing::Values(
        Ending{"BranchToItselfInTheImage", "spin", 0, Outcome::halted, at("spin"), {}},
        Ending{"JumpToItselfInTheImage", "spin_j", 0, Outcome::halted, at("spin_j"), {}},
        Ending{"BranchToItselfElsewhere", "jump_to", 0x80400000, Outcome::kernel_idle, at(0x80400000), {}},
        Ending{"FetchBeyondRam", "jump_to", 0x90000000, Outcome::fault, at(0x90000000), at(0x90000000)},
        Ending{"FetchFromMappedSegment", "jump_to", 0xC0400000, Outcome::fault, at(0xC0400000), at(0xC0400000)},
        Ending{"LoadBeyondRam", "load_from", 0x9F000000, Outcome::fault, at("load_from_at"), at(0x9F000000)},
        Ending{"UnalignedLoad", "load_from", 0x80001002, Outcome::fault, at("load_from_at"), at(0x80001002)},
        Ending{"LoadFromMappedSegment", "load_from", 0xC0001000, Outcome::fault, at("load_from_at"), at(0xC0001000)},
        Ending{"StoreBeyondRam", "store_to", 0xBF000000, Outcome::fault, at("store_to_at"), at(0xBF000000)},
        Ending{"ReservedInstruction", "illegal", 0, Outcome::fault, at("illegal_at"), at("illegal_at")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
