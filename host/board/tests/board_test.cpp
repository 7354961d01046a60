// The board through its API, on small routines assembled for these tests.
#include "board.hpp"
#include "mips.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace board;

// Runs short MIPS routines on an emulated board and checks what the board reports afterwards:
// outcome, program counter, registers, memory, serial bytes and logs. Routines are found by symbol
// in an ELF file, whose image a fixture places in the board's RAM; call() then runs one of them to
// its return, a fault, a stop or the instruction limit. Labels such as store_to_at give the exact
// instruction at which an event is expected. Parameterized suites keep their cases in tables,
// while strict-mode tests install an access map before the call. Logs and counts add up over the
// calls on one board, so tests that need a fresh start build a new board or clear the logs.
const std::filesystem::path programs = BOARD_TEST_PROGRAMS;

const Symbols& snippet_symbols()
{
    // Loaded on first use and kept for the rest of the process, so the many sym() calls parse the
    // ELF file once.
    static const Symbols symbols = Symbols::load(programs / "snippets.elf");
    return symbols;
}

// A misspelt name ends the test with an exception, since the subscript throws for an unknown
// symbol and never gives address 0.
Word sym(std::string_view name) { return snippet_symbols()[name]; }

// Stack pointer handed to every snippet call. The o32 argument area lies at and above it, so a
// fifth argument is found at 0x80200010.
constexpr Word stack = 0x80200000;
// Far above what the longest snippet here needs (3002 instructions), so only a runaway routine
// meets this limit.
constexpr std::uint64_t plenty = 1'000'000;

// A board with the snippets placed as the loader would be.
struct Snippets : ::testing::Test {
    // GoogleTest builds a new fixture for each test, so memory, logs and instruction counts never
    // carry over from one test to another.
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
    // The weights are distinct powers of two, giving 1 + 4 + 12 + 32 + 80 + 192 = 321; exchanging
    // two of these arguments would change the sum.
    EXPECT_EQ(r.v0, 1u + 2 * 2 + 4 * 3 + 8 * 4 + 16 * 5 + 32 * 6);
    EXPECT_EQ(r.insns, 13u);
    EXPECT_EQ(board.reg(Reg::sp), stack);
    // The o32 convention keeps 16 bytes at sp as home space for a0 to a3, even though those travel
    // in registers. Arguments five and six therefore start at sp + 16.
    EXPECT_EQ(board.read_word(stack + 16), 5u);
    EXPECT_EQ(board.read_word(stack + 20), 6u);
}

TEST_F(Snippets, StoresToTheTransmitRegisterReachTheSerialStream)
{
    // Only the low byte of the stored word goes out: 0xFFFFFF80 sends 0x80. The set also covers
    // NUL and both line-end characters, which must pass through untranslated.
    for (Word word : {0x41u, 0x0Au, 0x0Du, 0x00u, 0xFFFFFF80u, 0xFFFFFFFFu})
        ASSERT_EQ(call("uart_store_word", {word}).outcome, Outcome::returned);
    // The explicit length matters: without it the string would end at the embedded NUL and hold
    // only three characters.
    EXPECT_EQ(board.serial(), std::string("A\n\r\0\x80\xFF", 6));
    ASSERT_EQ(board.uart_log().size(), 6u);
    EXPECT_EQ(board.uart_log()[4].kind, UartAccess::Kind::transmit);
    // The UART log keeps the whole word the guest stored, unlike the serial stream, which keeps
    // just its low byte.
    EXPECT_EQ(board.uart_log()[4].value, 0xFFFFFF80u);

    std::string seen;
    // The callback sees bytes sent from now on. The six earlier ones are not replayed, so seen
    // holds only the z.
    board.on_serial([&](std::uint8_t byte) { seen.push_back(static_cast<char>(byte)); });
    call("uart_store_word", {'z'});
    EXPECT_EQ(seen, "z");

    // Clearing empties the stream and the log but leaves the UART working, and the next byte
    // starts a new stream.
    board.clear_logs();
    EXPECT_EQ(board.serial(), "");
    EXPECT_TRUE(board.uart_log().empty());
    call("uart_store_word", {'q'});
    EXPECT_EQ(board.serial(), "q");
}

struct WrongUartAccess {
    const char* routine;
    // The address as the guest forms it, segment bits included, because that is how a fault
    // reports it.
    Word address;
};

class UartFaults : public Snippets, public ::testing::WithParamInterface<WrongUartAccess> {};

TEST_P(UartFaults, AnyOtherWidthOrRegisterIsAFaultAtItsInstruction)
{
    const auto& c = GetParam();
    const auto r = call(c.routine, {0x41});
    EXPECT_EQ(r.outcome, Outcome::fault);
    EXPECT_EQ(r.fault_address, c.address);
    // Each of these routines has a second label, its name plus _at, on the one instruction that
    // touches the UART. The pc of the fault must be that instruction, not the routine's start or a
    // block boundary.
    EXPECT_EQ(r.pc, sym(std::string(c.routine) + "_at"));
    EXPECT_NE(r.fault.find("UART"), std::string::npos) << r.fault;
    EXPECT_EQ(board.serial(), "");
}

// The board accepts word stores to 0xB8020000 and word loads from 0xB8020014. These cases vary one
// thing at a time: width, direction, register or segment. On this big-endian CPU 0xB8020017 is the
// low byte of the status word, and even that byte load faults. The 0x98020000 cases reach the same
// physical address 0x18020000 through cached kseg0.
INSTANTIATE_TEST_SUITE_P(Board, UartFaults,
                         ::testing::Values(WrongUartAccess{"uart_sb", 0xB8020000},
                                           WrongUartAccess{"uart_sh", 0xB8020000},
                                           WrongUartAccess{"uart_lb_status", 0xB8020017},
                                           WrongUartAccess{"uart_lw_receive", 0xB8020000},
                                           WrongUartAccess{"uart_sw_status", 0xB8020014},
                                           WrongUartAccess{"uart_sw_scratch", 0xB802001C},
                                           WrongUartAccess{"uart_sw_cached", 0x98020000},
                                           WrongUartAccess{"uart_lw_cached", 0x98020014}));

TEST_F(Snippets, ScriptedLineStatusIsHandedOutInOrderThenReady)
{
    // Six values are scripted, but the two calls read the status eight times. The script is used
    // up across calls, not restarted by each one, and the last two reads get the ready value 0x60.
    board.script_line_status({0x00, 0x00, 0x60, 0x01, 0x40, 0x20});
    ASSERT_EQ(call("uart_put", {'x'}).outcome, Outcome::returned);
    ASSERT_EQ(call("uart_put", {'y'}).outcome, Outcome::returned);
    using K = UartAccess::Kind;
    // Reads and transmits share one log, so this list also checks their order: x goes out only
    // after the first 0x60 has been read, and y only after the script has run out.
    const std::vector<std::pair<K, Word>> expected{
        {K::status_read, 0x00}, {K::status_read, 0x00}, {K::status_read, 0x60}, {K::transmit, 'x'},
        {K::status_read, 0x01}, {K::status_read, 0x40}, {K::status_read, 0x20},
        {K::status_read, 0x60}, {K::transmit, 'y'}, {K::status_read, 0x60}};
    // Asserted, not merely expected, because the loop below indexes the log by the length of the
    // expected list.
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
    // Whether the index cache operation 0x01 shows up in the trace. It does when the code extent
    // is given and does not when the whole image is scanned; the other entries must appear either
    // way.
    bool index_op_traced;
};

// Without a code extent the board scans the whole image, data included.
void place_snippets(Board& board, bool code_extent_known)
{
    // The size passed below is that of the whole image, so both variants cover the same bytes.
    // What differs is whether the board is told that they are code.
    const auto image = Image::from_elf_container(programs / "snippets.elf");
    if (code_extent_known)
        board.place(image, static_cast<Word>(image.bytes.size()));
    else
        board.place(image);
}

class CacheTrace : public ::testing::TestWithParam<TracePlacement> {};

TEST_P(CacheTrace, CacheSyncAndEhbAreTracedInOrderWithTheirAddresses)
{
    const auto& c = GetParam();
    Board board;
    place_snippets(board, c.code_extent_known);
    // Calls the board directly, since this suite does not use the Snippets fixture: its placement
    // depends on the parameter.
    const auto r = board.call(sym("cache_trace"), std::vector<Word>{0x80001000}, stack, plenty);
    ASSERT_EQ(r.outcome, Outcome::returned);

    using K = TraceEntry::Kind;
    // One expected trace entry. The insn field is the number of instructions run before this one,
    // counted from zero, and at is the label on the traced instruction.
    struct Want {
        K kind;
        unsigned op;
        Word address;
        const char* at;
        std::uint64_t insn;
    };
    // The gap from insn 1 to 3 is an instruction that leaves no entry but still counts. Addresses
    // are recorded as the guest formed them: 0x8000101C is not rounded down to the start of its
    // cache line.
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
    // Counts are kept per operation. The two 0x15 entries make 2, and the index operation 0x01
    // does not add to them even when it is traced.
    EXPECT_EQ(board.cache_ops(cache_op_dcache_wb_inv), 2u);
    EXPECT_EQ(board.cache_ops(cache_op_icache_inv), 1u);
    EXPECT_EQ(board.syncs(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Board, CacheTrace,
                         ::testing::Values(TracePlacement{"WholeImageScanned", false, false},
                                           TracePlacement{"CodeExtentGiven", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class Cp0Trace : public ::testing::TestWithParam<TracePlacement> {};

TEST_P(Cp0Trace, EachMtc0IsTracedWithItsRegisterSelectAndValueBetweenTheEhbs)
{
    const auto& c = GetParam();
    Board board;
    place_snippets(board, c.code_extent_known);
    // Loaded into a0 to a3. The third value differs from the one later seen in Config, because the
    // routine changes it before writing.
    const std::vector<Word> args{0x12345678, 0x00000200, 0x80008486, 0x80001000};
    const auto r = board.call(sym("cp0_trace"), args, stack, plenty);
    ASSERT_EQ(r.outcome, Outcome::returned) << r.fault;

    using K = TraceEntry::Kind;
    struct Want {
        K kind;
        unsigned reg, sel;
        Word value;
        const char* at;
        std::uint64_t insn;
    };
    // The value is what the source register held when the mtc0 ran: the argument 0x80008486 has
    // become 0x80008487 by insn 5. Select is checked as well as the number, since EBase shares
    // register 15 with select 1. Missing insn numbers 2, 4 and 8 belong to untraced instructions.
    const std::vector<Want> want{{K::cp0_write, 18, 0, 0x12345678, "cp0_trace_a", 0},  // WatchLo
                                 {K::ehb, 0, 0, 0, "cp0_trace_b", 1},
                                 {K::cp0_write, 13, 0, 0x00000200, "cp0_trace_c", 3},  // Cause
                                 {K::cp0_write, 16, 0, 0x80008487, "cp0_trace_d", 5},  // Config
                                 {K::ehb, 0, 0, 0, "cp0_trace_e", 6},
                                 {K::cp0_write, 15, 1, 0x80001000, "cp0_trace_f", 7},  // EBase
                                 {K::cp0_write, 9, 0, 0, "cp0_trace_g", 9}};          // Count
    const auto& trace = board.trace();
    ASSERT_EQ(trace.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(trace[i].kind, want[i].kind) << i;
        EXPECT_EQ(trace[i].reg, want[i].reg) << i;
        EXPECT_EQ(trace[i].sel, want[i].sel) << i;
        EXPECT_EQ(trace[i].value, want[i].value) << i;
        EXPECT_EQ(trace[i].pc, sym(want[i].at)) << i;
        EXPECT_EQ(trace[i].insn, want[i].insn) << i;
    }
    // Seven entries less the two ehb barriers leaves five register writes.
    EXPECT_EQ(board.cp0_writes(), 5u);
    EXPECT_EQ(board.cp0(Cp0::config), 0x80008487u) << "the traced writes took effect";
    board.clear_logs();
    EXPECT_EQ(board.cp0_writes(), 0u);
    EXPECT_TRUE(board.trace().empty());
}

INSTANTIATE_TEST_SUITE_P(Board, Cp0Trace,
                         ::testing::Values(TracePlacement{"WholeImageScanned", false, false},
                                           TracePlacement{"CodeExtentGiven", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where a run ends: a symbol of the snippets, or an address.
struct Place {
    const char* symbol = nullptr;
    Word address = 0;
    // Resolved when the test runs and not when the table is written, which lets at() stay
    // constexpr although a symbol's address is known only after the ELF file is loaded.
    Word resolve() const { return symbol ? sym(symbol) : address; }
};

struct Ending {
    const char* name;
    const char* routine;
    Word a0;
    Outcome outcome;
    Place pc;
    // Left empty when the run must not report any fault address.
    std::optional<Place> fault_address;
};

class Endings : public Snippets, public ::testing::WithParamInterface<Ending> {};

TEST_P(Endings, RunsEndWithTheRightOutcomeAndAddress)
{
    const auto& c = GetParam();
    // Plants a branch to itself outside the snippet image, as the target for
    // BranchToItselfElsewhere. The other cases never jump there, so it does them no harm.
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

// The two overloads let the table name a place by label or by number; the unused half stays null
// or 0, and resolve() prefers the symbol.
constexpr Place at(const char* symbol) { return {symbol, 0}; }
constexpr Place at(Word address) { return {nullptr, address}; }

// The same self-branch counts as halted inside the placed image and as kernel_idle outside it. A
// failed fetch reports the target as both pc and fault address, not the jump that led there. A
// failed load or store reports its own instruction as pc and the data address separately, while a
// reserved instruction gives its own address for both.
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

struct LimitCase {
    // With max 100 the board runs 33 passes of 3 instructions, 99 in all, because another pass
    // would reach 102. It then stands at the loop start, offset 0.
    std::uint64_t max;
    std::uint64_t insns;
    Word next_offset;  // from count_down
};

class Limits : public Snippets, public ::testing::WithParamInterface<LimitCase> {};

// count_down with a0 = 1000 runs its 3-instruction loop 1000 times, then jr
// and its slot. A run stops before the first block that would pass the limit.
TEST_P(Limits, StopBeforeTheBlockThatWouldPassTheLimit)
{
    const auto& c = GetParam();
    const auto r = board.call(sym("count_down"), std::vector<Word>{1000}, stack, c.max);
    EXPECT_EQ(r.outcome, Outcome::limit);
    EXPECT_EQ(r.insns, c.insns);
    EXPECT_EQ(r.pc, sym("count_down") + c.next_offset);
    // The stopped board keeps the pc of the next instruction to run, the same one that the result
    // reports.
    EXPECT_EQ(board.reg(Reg::pc), r.pc);
    EXPECT_EQ(board.insns(), c.insns);
    // Each pass takes one from a0, so after 99 instructions it holds 1000 - 33 = 967. This shows
    // that no part of the refused block has run.
    EXPECT_EQ(board.reg(Reg::a0), 1000 - c.insns / 3);
}

// Limits 0 and 2 run nothing, as the first pass needs 3. At 3000 the loop is finished and the pc
// stands at offset 12, on the jr. The jr and its slot would make 3002, so 3001 stops at the same
// place.
INSTANTIATE_TEST_SUITE_P(Board, Limits,
                         ::testing::Values(LimitCase{0, 0, 0}, LimitCase{2, 0, 0}, LimitCase{3, 3, 0},
                                           LimitCase{100, 99, 0}, LimitCase{3000, 3000, 12},
                                           LimitCase{3001, 3000, 12}));

TEST_F(Snippets, InstructionCountsAreExactAndAddUpOverCalls)
{
    // Three instructions per pass plus the jr and its delay slot: 3 * 1000 + 2 = 3002, and 3 * 1 +
    // 2 = 5 below. The board's own total sums all three calls to 6009.
    EXPECT_EQ(call("count_down", {1000}).insns, 3002u);
    EXPECT_EQ(call("count_down", {1}).insns, 5u);
    EXPECT_EQ(call("count_down", {1000}).outcome, Outcome::returned);
    EXPECT_EQ(board.insns(), 3002u + 5 + 3002);
}

struct Cp0Case {
    Cp0 reg;
    Word written;
    // What comes back after the CPU model has dropped the bits that cannot be written.
    Word read;
};

class Cp0RoundTrip : public Snippets, public ::testing::WithParamInterface<Cp0Case> {};

// A preset holds into a run: the guest's own mfc0 sees it.
TEST_P(Cp0RoundTrip, WritesAndReadsGoThroughTheEmulatedCpu)
{
    const auto& c = GetParam();
    board.set_cp0(c.reg, c.written);
    EXPECT_EQ(board.cp0(c.reg), c.read);
    constexpr Word seen = 0x80100000;
    ASSERT_EQ(call("cp0_store_all", {seen}).outcome, Outcome::returned);
    // The routine stores each register at 4 times its number from the base, so Config, number 16,
    // lands at 0x80100040. Reading it there shows that starting a call does not reset the preset.
    EXPECT_EQ(board.read_word(seen + 4 * static_cast<Word>(c.reg)), c.read);
}

// No written Status value may leave kernel mode, or the access itself would throw. 0x0040FF1F has
// the mode bits set but keeps EXL and ERL on, which hold the CPU in kernel mode; 0xFFFFFFE7 clears
// just the two mode bits. For Config only the low three bits are taken: writing 2 gives
// 0x80008482.
INSTANTIATE_TEST_SUITE_P(
    Board, Cp0RoundTrip,
    ::testing::Values(Cp0Case{Cp0::status, 0x00400004, 0x00400004},   // BEV and ERL
                      Cp0Case{Cp0::status, 0x1000FF01, 0x1000FF01},
                      Cp0Case{Cp0::status, 0x0040FF1F, 0x0040FF1F},   // IE, EXL, ERL and KSU
                      Cp0Case{Cp0::status, 0x00000000, 0x00000000},
                      Cp0Case{Cp0::status, 0xFFFFFFE7, 0x1278FF07},   // CU1 to CU3, RP, FR, MX, PX, KX/SX/UX stay 0
                      Cp0Case{Cp0::config, 0x80008483, 0x80008483},   // K0 is writable
                      Cp0Case{Cp0::config, 0x80008487, 0x80008487},
                      Cp0Case{Cp0::config, 0x80008482, 0x80008482},
                      Cp0Case{Cp0::config, 0x00000002, 0x80008482},   // and nothing else
                      Cp0Case{Cp0::cause, 0x00000300, 0x00000300},    // the software interrupt bits
                      Cp0Case{Cp0::cause, 0x00000000, 0x00000000},
                      Cp0Case{Cp0::watchlo, 0x12345678, 0x12345678},
                      Cp0Case{Cp0::watchhi, 0x00000000, 0x00000000},
                      Cp0Case{Cp0::compare, 0x12345678, 0x00000000}));  // no timer: cannot be preset

TEST(Board, ResetStateAsTheCpuModelGivesIt)
{
    // No image is placed: the coprocessor registers can be read on a bare board, and these values
    // come from reset alone.
    Board board;
    EXPECT_EQ(board.cp0(Cp0::status), 0x00400004u);
    EXPECT_EQ(board.cp0(Cp0::config), 0x80008482u);
    EXPECT_EQ(board.cp0(Cp0::cause), 0u);
}

TEST(Board, Cp0AccessOutsideKernelModeIsAnErrorNotAGuestFault)
{
    Board board;
    // 0x10 selects user mode with EXL and ERL both clear. The refusal comes as a host exception
    // because no guest routine is running that could report a fault.
    EXPECT_THROW(board.set_cp0(Cp0::status, 0x00000010), std::runtime_error);  // user mode
}

TEST_F(Snippets, Cp0AccessLeavesRegistersAndCountsAlone)
{
    board.set_reg(Reg::t0, 0xCAFEF00D);
    // The mask clears the low two bits, making 0x80012344, a word-aligned address as a program
    // counter needs.
    board.set_reg(Reg::pc, 0x80012345 & ~3u);
    board.set_cp0(Cp0::config, 0x80008483);
    EXPECT_EQ(board.cp0(Cp0::config), 0x80008483u);
    EXPECT_EQ(board.reg(Reg::t0), 0xCAFEF00Du);
    EXPECT_EQ(board.reg(Reg::pc), 0x80012344u);
    // Host access to these registers goes through the emulated CPU, so it must put back whatever
    // it borrowed. It must also stay out of the instruction count and the trace, where a guest's
    // own mtc0 would appear.
    EXPECT_EQ(board.insns(), 0u);
    EXPECT_TRUE(board.trace().empty());
}

TEST_F(Snippets, WatchedAccessesAreRecordedThroughEitherSegment)
{
    // The range is half open. Of the four accesses below, 0x80100010 is the first address past it
    // and the word at 0x800FFFFC ends just before it, so two are recorded.
    board.watch({0x80100000, 0x80100010});
    call("store_to", {0xA0100004, 7});
    call("load_from", {0x80100008});
    call("load_from", {0x80100010});
    call("store_to", {0x800FFFFC, 1});
    const auto& w = board.watched();
    ASSERT_EQ(w.size(), 2u);
    // The match is made on the physical address, but the log keeps the address the guest used,
    // here the kseg1 alias.
    EXPECT_EQ(w[0].address, 0xA0100004u);
    EXPECT_EQ(w[0].size, 4u);
    EXPECT_TRUE(w[0].write);
    EXPECT_EQ(w[0].value, 7u);
    EXPECT_EQ(w[0].pc, sym("store_to_at"));
    EXPECT_EQ(w[1].address, 0x80100008u);
    EXPECT_FALSE(w[1].write);
    EXPECT_EQ(w[1].pc, sym("load_from_at"));
}

TEST_F(Snippets, WatchedRangeEndsAreExact)
{
    board.watch({0x80100000, 0x80100010});
    // Byte loads are used so that each access touches one address; a word load could not reach the
    // last byte, 0x8010000F, on its own.
    for (Word outside : {0x800FFFFFu, 0x80100010u})
        call("load_byte_from", {outside});
    // GoogleTest evaluates the streamed text only on failure, so front() is called only when the
    // list has an element.
    EXPECT_TRUE(board.watched().empty()) << "at 0x" << std::hex << board.watched().front().address;
    for (Word inside : {0x80100000u, 0x8010000Fu})
        call("load_byte_from", {inside});
    ASSERT_EQ(board.watched().size(), 2u);
    EXPECT_EQ(board.watched()[1].address, 0x8010000Fu);
}

TEST_F(Snippets, DeviceWordsReadBackAndRefuseEverythingElse)
{
    // Device words are mapped by physical address and read by the guest through kseg1: 0x18060090
    // + 0xA0000000 = 0xB8060090.
    board.map_device_word(0x18060090, 0x00000121);
    board.map_device_word(0x18060094, 0x12345678);
    EXPECT_EQ(call("load_from", {0xB8060090}).v0, 0x121u);
    EXPECT_EQ(call("load_from", {0xB8060094}).v0, 0x12345678u);
    // Mapping covers single words, so the next word after the two mapped ones still faults.
    const auto unmapped = call("load_from", {0xB8060098});
    EXPECT_EQ(unmapped.outcome, Outcome::fault);
    EXPECT_EQ(unmapped.fault_address, 0xB8060098u);
    // A mapped word is read-only for the guest; the store faults although the address is known.
    const auto store = call("store_to", {0xB8060090, 0});
    EXPECT_EQ(store.outcome, Outcome::fault);
    EXPECT_EQ(store.fault_address, 0xB8060090u);
    EXPECT_EQ(store.pc, sym("store_to_at"));
    // The same physical word through cached kseg0 is refused, and the message must name the
    // segment to tell this from an unmapped address.
    const auto cached = call("load_from", {0x98060090});
    EXPECT_EQ(cached.outcome, Outcome::fault);
    EXPECT_EQ(cached.fault_address, 0x98060090u);
    EXPECT_EQ(cached.pc, sym("load_from_at"));
    EXPECT_NE(cached.fault.find("kseg0"), std::string::npos) << cached.fault;
    EXPECT_THROW(board.map_device_word(0x00100000, 0), std::invalid_argument);   // RAM
    EXPECT_THROW(board.map_device_word(0x18020000, 0), std::invalid_argument);   // the UART
    EXPECT_THROW(board.map_device_word(0x18060092, 0), std::invalid_argument);   // unaligned
}

TEST(Board, RefusesImpossibleRamAndHostAccessOutsideIt)
{
    EXPECT_THROW(Board(0), std::invalid_argument);
    // 385 MiB would end at physical 0x18100000 and so cover the UART at 0x18020000.
    EXPECT_THROW(Board(385), std::invalid_argument);
    Board board(8);
    EXPECT_EQ(board.ram_mib(), 8u);
    // The last word of 8 MiB, written through kseg1 and read back through kseg0: both name the
    // same RAM.
    board.write_word(0xA07FFFFC, 0x01020304);
    EXPECT_EQ(board.read_word(0x807FFFFC), 0x01020304u);
    // Bytes are in big-endian order, so the word 0x01020304 ends in 3 and 4. The two-byte read
    // stops exactly at the end of RAM, whereas a word read from the same address would pass it.
    EXPECT_EQ(board.read(0x807FFFFE, 2), (Bytes{3, 4}));
    EXPECT_THROW(board.read_word(0x807FFFFE), std::out_of_range);
    EXPECT_THROW(board.write_word(0x80800000, 0), std::out_of_range);
    // Host access takes kseg0 or kseg1 addresses. A bare physical address is refused even though
    // RAM exists there.
    EXPECT_THROW(board.read_word(0x00001000), std::out_of_range);
}

TEST(Files, SymbolsAndImagesComeFromTheirElfFiles)
{
    const auto& s = snippet_symbols();
    EXPECT_EQ(s["start"], 0x80010000u);
    EXPECT_EQ(s.find("no_such_symbol"), std::nullopt);
    // find() reports a missing symbol as an empty optional, while the subscript throws, for
    // callers that cannot go on without it.
    EXPECT_THROW(s["no_such_symbol"], std::runtime_error);

    const auto elf = Image::from_elf_container(programs / "snippets.elf");
    const auto raw = Image::from_raw(programs / "snippets.bin", 0x80010000);
    EXPECT_EQ(elf.load_address, 0x80010000u);
    EXPECT_EQ(elf.entry, 0x80010000u);
    // The raw file and the ELF container must give the same bytes. A raw file has no header, so
    // its load address comes from the caller and doubles as its entry.
    EXPECT_EQ(elf.bytes, raw.bytes);
    EXPECT_EQ(raw.entry, 0x80010000u);

    // Written out as try and catch because the text matters too: it must name the file and the
    // reason.
    try {
        Image::from_elf_container(programs / "snippets.bin");
        ADD_FAILURE() << "a raw image taken for an ELF file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("snippets.bin: not an ELF file"), std::string::npos) << e.what();
    }
    EXPECT_THROW(Image::from_raw(programs / "no-such-image.bin", 0x80060000), std::runtime_error);
    EXPECT_THROW(Symbols::load(programs / "no-such-syms.elf"), std::runtime_error);
}

// The stand-in loader at link_base writes a spin loop at the kernel load
// address and jumps there.
struct StandIn : ::testing::Test {
    Board board;
    LoaderLayout layout = LoaderLayout::from(Symbols::load(programs / "mini_loader.elf"));
    Image image = Image::from_raw(programs / "mini_loader.bin", link_base);
    // Only the loader's code size is given as the code extent, so whatever follows it in the image
    // is not treated as instructions.
    StandIn() { board.place(image, layout.code_size()); }
};

TEST_F(StandIn, StopsAtTheHandOffOrFollowsTheKernelToItsIdleLoop)
{
    // The last argument asks the run to stop on reaching the kernel load address. The pc then
    // points at the kernel's first instruction, and the count of 7 covers the loader alone.
    const auto handoff = board.run(image.entry, default_boot_args, plenty, true);
    EXPECT_EQ(handoff.outcome, Outcome::handoff);
    EXPECT_EQ(handoff.pc, kernel_load_address);
    EXPECT_EQ(handoff.insns, 7u);
    // Relies on a0 to a3 having consecutive values in Reg. The loader must hand over the four boot
    // arguments unchanged.
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(board.reg(static_cast<Reg>(unsigned(Reg::a0) + i)), default_boot_args[i]);

    // Starts again from the loader's entry on the same board, this time going on into the spin
    // loop, which lies outside the placed image and so counts as kernel_idle.
    const auto followed = board.run(image.entry, default_boot_args, plenty, false);
    EXPECT_EQ(followed.outcome, Outcome::kernel_idle);
    EXPECT_EQ(followed.pc, kernel_load_address);
}

TEST_F(StandIn, StrictModeKeepsTheLoaderToItsMapUntilTheHandOff)
{
    const auto header = layout.stream_header(image);
    EXPECT_EQ(header.lc + header.lp, 3u);
    EXPECT_EQ(header.kernel_size(), 8u);
    // The map is built from this stream's own header: the kernel size of 8 bytes limits how far
    // the loader may write from the kernel load address.
    board.set_strict(loader_access_map(layout, link_base, header.lc + header.lp, header.kernel_size()));
    EXPECT_EQ(board.run(image.entry, default_boot_args, plenty, true).outcome, Outcome::handoff);
    // The kernel runs outside the loader's fetch map: no longer checked.
    EXPECT_EQ(board.run(image.entry, default_boot_args, plenty, false).outcome, Outcome::kernel_idle);

    Board stray_board;
    const auto stray = Image::from_raw(programs / "stray_loader.bin", link_base);
    const auto stray_layout = LoaderLayout::from(Symbols::load(programs / "stray_loader.elf"));
    stray_board.place(stray, stray_layout.code_size());
    // The same figures as the header above, 3 and 8, so the writable kernel region ends at offset
    // 8, exactly where the stray store lands.
    stray_board.set_strict(loader_access_map(stray_layout, link_base, 3, 8));
    const auto r = stray_board.run(stray.entry, default_boot_args, plenty, true);
    EXPECT_EQ(r.outcome, Outcome::fault);
    EXPECT_EQ(r.fault_address, kernel_load_address + 8);
    // Offset 0x14 is the sixth instruction. Five ran before it and the faulting one is not
    // counted, hence insns is 5.
    EXPECT_EQ(r.pc, link_base + 0x14);
    EXPECT_EQ(r.insns, 5u);
}

struct StrictCase {
    const char* name;
    const char* routine;
    Word a0;
    std::optional<Word> fault_address;
};

class Strict : public Snippets, public ::testing::WithParamInterface<StrictCase> {};

TEST_P(Strict, AccessesOutsideTheMapAreFaults)
{
    const auto& c = GetParam();
    const auto image = Image::from_elf_container(programs / "snippets.elf");
    const Region code{image.load_address, image.load_address + Word(image.bytes.size())};
    // Reads are allowed in all 0x100 bytes but writes only in the upper half, so 0x8010007C can be
    // read and not written. Regions are half open, and a kseg1 address matches a region given in
    // kseg0. The UART is in none of these lists.
    board.set_strict({.fetch = {code},
                      .read = {{0x80100000, 0x80100100}},
                      .write = {{0x80100080, 0x80100100}}});
    board.write_word(0x80400000, mips::self_branch);
    const auto r = call(c.routine, {c.a0, 0x5A5A5A5A});
    if (c.fault_address) {
        EXPECT_EQ(r.outcome, Outcome::fault);
        EXPECT_EQ(r.fault_address, c.fault_address);
        EXPECT_FALSE(r.fault.empty());
    } else {
        EXPECT_EQ(r.outcome, Outcome::returned) << r.fault;
    }
    board.clear_strict();
    // Repeating the same access without the map shows that the map alone caused the fault. The
    // check is for anything but a fault because the jump to 0x80400000 ends in a spin loop and
    // never returns.
    EXPECT_NE(call(c.routine, {c.a0, 0}).outcome, Outcome::fault);
}

INSTANTIATE_TEST_SUITE_P(
    Board, Strict,
    ::testing::Values(StrictCase{"ReadInside", "load_from", 0x801000FC, {}},
                      StrictCase{"ReadThroughKseg1", "load_from", 0xA0100000, {}},
                      StrictCase{"ReadPastTheEnd", "load_from", 0x80100100, 0x80100100},
                      StrictCase{"ReadBefore", "load_from", 0x800FFFFC, 0x800FFFFC},
                      StrictCase{"WriteInside", "store_to", 0xA0100080, {}},
                      StrictCase{"WriteToReadOnly", "store_to", 0x8010007C, 0x8010007C},
                      StrictCase{"FetchOutside", "jump_to", 0x80400000, 0x80400000},
                      StrictCase{"UartOutsideTheMap", "uart_store_word", 0x41, 0xB8020000}),
    [](const auto& info) { return std::string(info.param.name); });

// Eight lower-case digits with leading zeros, the form in which fault messages print addresses.
// The result needs 11 bytes with its terminator, so the buffer has room.
std::string hex(Word value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

constexpr Region output{0x80100000, 0x80100100};
// Overlaps the upper half of the output and runs 0x100 bytes past it. This gives cases where a
// second region would allow a read that the output rule must still refuse.
constexpr Region placed_over_output{0x80100080, 0x80100200};  // readable, as a placed image is
constexpr Region decoder_state{0x80100200, 0x80100204};        // written, not output

// Strict mode with a sequential output region entered at `entry`.
struct Output : Snippets {
    void strict_with_entry(const char* entry)
    {
        const auto image = Image::from_elf_container(programs / "snippets.elf");
        board.set_strict({.fetch = {{image.load_address, image.load_address + Word(image.bytes.size())}},
                          .read = {output, placed_over_output},
                          .write = {output, decoder_state},
                          .output = SequentialOutput{output, sym(entry)}});
    }
};

// The two refusals are kept apart because they carry different messages: one from the output rule,
// one from the plain read map.
enum class Verdict { allowed, unwritten, outside_the_map };

struct OutputCase {
    const char* name;
    const char* routine;
    const char* entry;
    Word written;  // bytes stored upward from the output's start
    Word read_at;
    bool word;     // a word read, else a byte
    Verdict verdict;
    const char* read_pc;  // the faulting read
};

class SequentialReads : public Output, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(SequentialReads, OnceTheDecoderRunsOnlyWrittenOutputIsRead)
{
    const auto& c = GetParam();
    strict_with_entry(c.entry);
    const auto r = call(c.routine, {output.begin, c.written, c.read_at, c.word});
    if (c.verdict == Verdict::allowed) {
        EXPECT_EQ(r.outcome, Outcome::returned) << r.fault;
        // Must return here: an allowed case has no read_pc, and sym() cannot take a null pointer.
        return;
    }
    EXPECT_EQ(r.outcome, Outcome::fault);
    // The address of the read itself, even when its first bytes were written and only its tail was
    // not.
    EXPECT_EQ(r.fault_address, c.read_at);
    EXPECT_EQ(r.pc, sym(c.read_pc));
    EXPECT_NE(r.fault.find(hex(c.read_at)), std::string::npos) << r.fault;
    if (c.verdict == Verdict::unwritten) {
        // The message names the frontier, the start plus the bytes written: 0x80100008 after 8
        // bytes. It is in kseg0 form even when the read came through kseg1.
        EXPECT_NE(r.fault.find("at or past the next byte to be written, " + hex(output.begin + c.written)),
                  std::string::npos)
            << r.fault;
    } else {
        EXPECT_NE(r.fault.find("outside what the loader may read"), std::string::npos) << r.fault;
    }
}

constexpr Word out = output.begin;
constexpr const char* decoder = "write_then_read";
// A real symbol that these routines do not call, so naming it as the entry keeps the output rule
// switched off.
constexpr const char* never_run = "count_down";
constexpr const char* byte_read = "write_then_read_byte";
constexpr const char* word_read = "write_then_read_word";

// WordReachingPastTheFrontier writes 6 bytes and reads bytes 4 to 7, so two of them are missing
// and the whole read is refused. AnotherRegionAllowsItStill reads offset 0xA0 after 0x90 bytes:
// the overlapping region lists it, yet the output rule wins. At output.end that rule no longer
// applies and the same region allows the read.
INSTANTIATE_TEST_SUITE_P(
    Board, SequentialReads,
    ::testing::Values(
        OutputCase{"LastWrittenByte", decoder, decoder, 8, out + 7, false, Verdict::allowed, nullptr},
        OutputCase{"WordBelowTheFrontier", decoder, decoder, 8, out + 4, true, Verdict::allowed, nullptr},
        OutputCase{"AtTheFrontier", decoder, decoder, 8, out + 8, false, Verdict::unwritten, byte_read},
        OutputCase{"FarPastTheFrontier", decoder, decoder, 8, out + 0x40, false, Verdict::unwritten, byte_read},
        OutputCase{"WordReachingPastTheFrontier", decoder, decoder, 6, out + 4, true, Verdict::unwritten,
                   word_read},
        OutputCase{"NothingWrittenYet", decoder, decoder, 0, out, false, Verdict::unwritten, byte_read},
        OutputCase{"WrittenThroughKseg0ReadThroughKseg1", decoder, decoder, 8, 0xA0100007, false,
                   Verdict::allowed, nullptr},
        OutputCase{"AtTheFrontierThroughKseg1", decoder, decoder, 8, 0xA0100008, false, Verdict::unwritten,
                   byte_read},
        OutputCase{"AnotherRegionAllowsItStill", decoder, decoder, 0x90, out + 0xA0, false,
                   Verdict::unwritten, byte_read},
        OutputCase{"PastTheOutputRegionTheMapDecides", decoder, decoder, 0x90, output.end, false,
                   Verdict::allowed, nullptr},
        OutputCase{"DecoderNotEntered", decoder, never_run, 8, out + 0x40, false, Verdict::allowed, nullptr},
        OutputCase{"DecoderNotEnteredOutsideTheMap", decoder, never_run, 8, placed_over_output.end, false,
                   Verdict::outside_the_map, byte_read},
        OutputCase{"AllowedBeforeTheEntryNotAfter", "read_then_decode", decoder, 8, out + 0x40, false,
                   Verdict::unwritten, byte_read}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Output, EveryCallStartsWithNothingWrittenAndTheDecoderNotEntered)
{
    strict_with_entry(decoder);
    ASSERT_EQ(call(decoder, {out, 8, out + 4, 0}).outcome, Outcome::returned);
    // This read is past the 8 bytes just written and would fault if the previous call's entry into
    // the decoder were remembered.
    EXPECT_EQ(call("load_from", {out + 0x40}).outcome, Outcome::returned) << "the decoder was not entered";
    // Nothing is written this time. The byte at offset 4 is still in RAM from the first call, but
    // the frontier is back at the start, so reading it faults.
    const auto again = call(decoder, {out, 0, out + 4, 0});
    EXPECT_EQ(again.outcome, Outcome::fault);
    EXPECT_EQ(again.fault_address, out + 4);
}

}  // namespace
