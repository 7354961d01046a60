// The board's engine: Unicorn with one block hook that counts instructions and
// decides where a run ends, exact-address code hooks on the loader's cache,
// sync, ehb and mtc0 instructions, and the UART as an mmio page.
#include "board.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <stdexcept>

#include "engine/boot_rom.hpp"
#include "engine/devices.hpp"
#include "engine/probes.hpp"
#include "engine/trace.hpp"
#include "mips.hpp"

namespace board {

namespace {

using namespace engine;

// QEMU's MIPS exception numbers as Unicorn hands them to an interrupt hook.
enum Exception : std::uint32_t {
    exc_adel = 12, exc_ades = 13, exc_syscall = 17, exc_break = 18, exc_cpu = 19, exc_ri = 20,
    exc_overflow = 21, exc_trap = 22, exc_dwatch = 24, exc_ltlbl = 25, exc_tlbl = 26, exc_tlbs = 27,
};

std::string exception_name(std::uint32_t intno)
{
    switch (intno) {
    case exc_adel: return "address error on load or fetch";
    case exc_ades: return "address error on store";
    case exc_syscall: return "syscall";
    case exc_break: return "break";
    case exc_cpu: return "coprocessor unusable";
    case exc_ri: return "reserved instruction";
    case exc_overflow: return "integer overflow";
    case exc_trap: return "trap";
    case exc_dwatch: return "watch";
    case exc_ltlbl: case exc_tlbl: return "mapped address on load or fetch (no TLB)";
    case exc_tlbs: return "mapped address on store (no TLB)";
    default: return "processor exception " + std::to_string(intno);
    }
}

bool needs_bad_address(std::uint32_t intno)
{
    return intno == exc_adel || intno == exc_ades || intno == exc_ltlbl || intno == exc_tlbl ||
           intno == exc_tlbs;
}

// Raised at translation time: the block ends with the instruction itself.
bool ends_block(std::uint32_t intno)
{
    return intno == exc_syscall || intno == exc_break || intno == exc_cpu || intno == exc_ri;
}

}  // namespace

bool Region::contains(Word address) const
{
    return physical(address) - physical(begin) < end - begin;
}

bool Region::contains(Word address, unsigned size) const
{
    const Word offset = physical(address) - physical(begin);
    return offset < end - begin && size <= (end - begin) - offset;
}

std::string_view outcome_name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::handoff: return "handoff";
    case Outcome::halted: return "halted";
    case Outcome::kernel_idle: return "kernel-idle";
    case Outcome::fault: return "fault";
    case Outcome::limit: return "limit";
    case Outcome::returned: return "returned";
    }
    return "unknown";
}

struct Board::Engine {
    Cpu cpu;
    RunState state{cpu};
    BootRom rom{cpu, state};
    Uart uart{cpu, state};
    DeviceWords devices{cpu, state};
    Trace trace{cpu, state};
    Probes probes{cpu, state};

    std::optional<Placed> placed;

    std::optional<AccessMap> strict;
    std::vector<uc_hook> strict_hooks;
    // The sequential output rule of the current run: waiting for a block at
    // output_entry (no_entry when there is none to wait for), then active;
    // the frontier counts from the output region's first byte.
    static constexpr Word no_entry = 1;  // no block starts at an odd address
    Word output_entry = no_entry;
    bool output_active = false;
    Word output_begin = 0, output_size = 0, output_frontier = 0;  // output_begin physical

    std::uint64_t run_start = 0, run_max = 0;
    bool ran_at_link = false, handed_off = false, stop_at_handoff = true;
    bool watch_handoff = false;   // a loader is placed and has not handed off yet
    bool strict_fetch = false;    // strict mode is in force for this run
    Word link_physical = physical(link_base);
    Word loader_size = 0;

    explicit Engine(unsigned mib);

    Region load_extent() const { return {placed->load, placed->load + placed->size}; }
    Region link_extent() const { return {link_base, link_base + placed->size}; }
    bool in_loader(Word address) const
    {
        return placed && (load_extent().contains(address) || link_extent().contains(address));
    }

    void arm_strict();

    bool follow_loader(Word pc);
    void start_output();
    bool output_allows(Word address, unsigned size, bool write);
    [[gnu::cold]] void fault_unwritten(Word address, unsigned size);
    [[gnu::cold]] void fault_outside_map(Word address, unsigned size, bool write);
    bool fetch_allowed(Word pc, Word size);
    bool spins_at(Word pc);

    RunResult go(Word begin, std::uint64_t max_insns, bool handoff_stop, Word until = rom_return);
    void finish_fault(uc_err err);

    static void on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
    static bool on_unmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                            std::int64_t value, void* self);
    static void on_interrupt(uc_engine*, std::uint32_t intno, void* self);
    static void on_strict_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                                 std::int64_t value, void* self);
};

Board::Engine::Engine(unsigned mib) : cpu(mib)
{
    cpu.add_hook(UC_HOOK_BLOCK, on_block, this, 1, 0, "block hook");
    cpu.add_hook(UC_HOOK_MEM_UNMAPPED, on_unmapped, this, 1, 0, "unmapped-access hook");
    cpu.add_hook(UC_HOOK_INTR, on_interrupt, this, 1, 0, "exception hook");
}

void Board::Engine::arm_strict()
{
    cpu.drop(strict_hooks);
    if (!strict)
        return;
    uc_hook hook;
    check(uc_hook_add(cpu.uc(), &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                      reinterpret_cast<void*>(on_strict_access), this, 1, 0),
          "strict access hook");
    strict_hooks.push_back(hook);
}

// Runs before every block, so the common path is a few compares: counting,
// the hand-off watch while the loader runs, and the limit.
void Board::Engine::on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* self)
{
    auto& e = *static_cast<Engine*>(self);
    const Word pc = static_cast<Word>(address);
    if (e.state.internal || e.state.stop.has_value()) [[unlikely]] {
        if (!e.state.internal)
            uc_emu_stop(e.cpu.uc());
        return;
    }
    if (e.watch_handoff) {
        if (physical(pc) - e.link_physical < e.loader_size)
            e.ran_at_link = true;
        else if (!e.follow_loader(pc))
            return;
    }
    if (e.strict_fetch && !e.fetch_allowed(pc, size)) [[unlikely]]
        return;
    if (pc == e.output_entry) [[unlikely]]
        e.start_output();
    if (size == 8 && e.spins_at(pc)) [[unlikely]]
        return;
    // The limit stops a run before the first block that would pass it
    // (Unicorn's own instruction count is not exact across cached blocks).
    const std::uint64_t n = size / 4;
    if (n > e.run_max - (e.state.insns - e.run_start)) [[unlikely]] {
        e.state.halt_with({Outcome::limit, pc, std::nullopt, {}, std::nullopt});
        return;
    }
    e.state.block_pc = pc;
    e.state.block_size = size;
    e.state.block_insns = e.state.insns;
    e.state.insns += n;
}

// False when the run stops here, at the hand-off.
bool Board::Engine::follow_loader(Word pc)
{
    if (!ran_at_link || in_rom(pc))
        return true;
    handed_off = true;
    watch_handoff = false;
    strict_fetch = false;
    trace.disarm();
    cpu.drop(strict_hooks);
    if (!stop_at_handoff)
        return true;
    state.halt_with({Outcome::handoff, pc, std::nullopt, {}, std::nullopt});
    return false;
}

bool Board::Engine::fetch_allowed(Word pc, Word size)
{
    if (in_rom(pc))
        return true;
    for (Word at = pc; at - pc < size; at += 4) {
        if (std::any_of(strict->fetch.begin(), strict->fetch.end(),
                        [&](const Region& r) { return r.contains(at, 4); }))
            continue;
        state.block_pc = pc;
        state.block_size = size;
        state.block_insns = state.insns;
        state.insns += (at - pc) / 4;
        state.halt_with({Outcome::fault, at, at, "fetch outside the loader's image at " + hex(at),
                   std::nullopt});
        return false;
    }
    return true;
}

void Board::Engine::start_output()
{
    const Region& out = strict->output->region;
    output_begin = physical(out.begin);
    output_size = out.end - out.begin;
    output_active = true;
    output_entry = no_entry;
}

// A write in the output region moves its frontier (one the map refuses ends
// the run anyway); a read there must stay below it. kseg0 and kseg1 alike.
bool Board::Engine::output_allows(Word address, unsigned size, bool write)
{
    const Word offset = physical(address) - output_begin;
    if (offset >= output_size)
        return true;
    if (write) {
        output_frontier = std::max(output_frontier, offset + size);
        return true;
    }
    if (offset + size <= output_frontier)
        return true;
    fault_unwritten(address, size);
    return false;
}

void Board::Engine::fault_unwritten(Word address, unsigned size)
{
    state.fault_at_access(address, size,
                    "read of " + std::to_string(size) + " bytes at " + hex(address) +
                        " in the kernel region at or past the next byte to be written, " +
                        hex(strict->output->region.begin + output_frontier));
}

// A block that is one branch to itself and its delay slot ends the run.
bool Board::Engine::spins_at(Word pc)
{
    const auto word = cpu.guest_word(pc);
    if (!word || !mips::branches_to_itself(*word, pc))
        return false;
    const bool loader = !handed_off && in_loader(pc);
    state.halt_with({loader ? Outcome::halted : Outcome::kernel_idle, pc, std::nullopt, {}, std::nullopt});
    return true;
}

bool Board::Engine::on_unmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                                std::int64_t, void* self)
{
    auto& e = *static_cast<Engine*>(self);
    if (e.state.internal)
        return false;
    const Word a = static_cast<Word>(address);
    const char* what = type == UC_MEM_FETCH_UNMAPPED ? "fetch"
                       : type == UC_MEM_WRITE_UNMAPPED ? "write" : "read";
    std::string reason = std::string("unmapped ") + what + " of " + std::to_string(size) +
                         " bytes at " + hex(a);
    if (type == UC_MEM_FETCH_UNMAPPED) {
        e.state.halt_with({Outcome::fault, a, a, std::move(reason), std::nullopt});
    } else {
        e.state.fault_at_access(a, static_cast<unsigned>(size), std::move(reason));
    }
    return false;
}

void Board::Engine::on_interrupt(uc_engine*, std::uint32_t intno, void* self)
{
    auto& e = *static_cast<Engine*>(self);
    if (e.state.internal)
        return;  // the boot ROM's own hook sees it
    e.state.halt_with({Outcome::fault, e.state.block_pc, std::nullopt, exception_name(intno), intno});
}

void Board::Engine::on_strict_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                                     std::int64_t, void* self)
{
    auto& e = *static_cast<Engine*>(self);
    if (e.state.internal || e.state.stop)
        return;
    const bool write = type == UC_MEM_WRITE;
    const auto& regions = write ? e.strict->write : e.strict->read;
    const Word a = static_cast<Word>(address);
    const auto n = static_cast<unsigned>(size);
    if (e.output_active && !e.output_allows(a, n, write))
        return;
    if (std::any_of(regions.begin(), regions.end(), [&](const Region& r) { return r.contains(a, n); }))
        return;
    e.fault_outside_map(a, n, write);
}

// Kept apart from the access hook, which runs for every access in strict mode.
void Board::Engine::fault_outside_map(Word address, unsigned size, bool write)
{
    state.fault_at_access(address, size, std::string(write ? "write" : "read") + " of " + std::to_string(size) +
                                       " bytes at " + hex(address) + " outside what the loader may " +
                                       (write ? "write" : "read"));
}

// After an exception stopped the run: the faulting instruction and address.
void Board::Engine::finish_fault(uc_err err)
{
    if (!state.stop) {
        const Word at = cpu.pc();
        state.stop = Stop{Outcome::fault, at, at, std::string("emulation stopped: ") + uc_strerror(err),
                    std::nullopt};
    }
    if (state.stop->exception) {
        const std::uint32_t intno = *state.stop->exception;
        if (needs_bad_address(intno)) {
            const Word bad = rom.read_cp0(BootRom::badvaddr);
            state.stop->fault_address = bad;
            const Word at = state.locate_access(bad, 1);
            const bool is_data = at != state.block_pc || [&] {
                const auto word = cpu.guest_word(state.block_pc);
                return word && mips::decode_access(*word);
            }();
            state.stop->pc = is_data ? at : bad;
            if (is_data)
                state.insns = state.block_insns + (at - state.block_pc) / 4;
            state.stop->reason += " at " + hex(bad);
        } else if (ends_block(intno)) {
            state.stop->pc = state.block_pc + state.block_size - 4;
            state.stop->fault_address = state.stop->pc;
            state.insns = state.block_insns + state.block_size / 4 - 1;
        } else {
            state.stop->fault_address = state.stop->pc;
        }
    }
    cpu.set_pc(state.stop->pc);
}

RunResult Board::Engine::go(Word begin, std::uint64_t max_insns, bool handoff_stop, Word until)
{
    if (placed && !trace.armed())
        trace.arm(*placed);
    if (strict && strict_hooks.empty())
        arm_strict();
    state.stop.reset();
    run_start = state.insns;
    run_max = max_insns;
    ran_at_link = false;
    handed_off = false;
    stop_at_handoff = handoff_stop;
    watch_handoff = placed.has_value();
    loader_size = placed ? placed->size : 0;
    strict_fetch = !strict_hooks.empty();
    output_entry = strict && strict->output ? strict->output->decoder_entry : no_entry;
    output_active = false;
    output_frontier = 0;
    state.block_pc = begin;
    state.block_size = 0;
    state.block_insns = state.insns;

    // A stop address inside code translated earlier would be run past.
    if (until != rom_return)
        check(uc_ctl_remove_cache(cpu.uc(), until, until + 4), "dropping translated code");
    const uc_err err = uc_emu_start(cpu.uc(), begin, until, 0, 0);
    if (until != rom_return)
        check(uc_ctl_remove_cache(cpu.uc(), until, until + 4), "dropping translated code");
    if (state.stop && state.stop->outcome == Outcome::fault) {
        finish_fault(err);
    } else if (err != UC_ERR_OK) {
        state.stop.reset();
        finish_fault(err);
    } else if (!state.stop) {
        const Word at = cpu.pc();
        if (at == until)
            state.stop = Stop{Outcome::returned, at, std::nullopt, {}, std::nullopt};
        else
            state.stop = Stop{Outcome::fault, at, at, "emulation stopped without a reason", std::nullopt};
    } else if (state.stop->outcome == Outcome::limit) {
        state.stop->pc = cpu.pc();
    }
    if (handed_off)
        cpu.drop(strict_hooks);
    RunResult result{state.stop->outcome, state.stop->pc, state.stop->fault_address, state.stop->reason, state.insns - run_start};
    state.stop.reset();
    return result;
}

Board::Board(unsigned ram_mib) : engine_(std::make_unique<Engine>(ram_mib)) {}
Board::~Board() = default;

unsigned Board::ram_mib() const { return engine_->cpu.ram_mib(); }

void Board::write(Word address, std::span<const std::uint8_t> bytes)
{
    engine_->cpu.write(address, bytes.data(), bytes.size());
}

Bytes Board::read(Word address, std::size_t count) const
{
    Bytes bytes(count);
    engine_->cpu.read(address, bytes.data(), count);
    return bytes;
}

Word Board::read_word(Word address) const
{
    std::uint8_t b[4];
    engine_->cpu.read(address, b, 4);
    return Word(b[0]) << 24 | Word(b[1]) << 16 | Word(b[2]) << 8 | b[3];
}

void Board::write_word(Word address, Word value)
{
    const std::uint8_t b[4] = {std::uint8_t(value >> 24), std::uint8_t(value >> 16),
                               std::uint8_t(value >> 8), std::uint8_t(value)};
    engine_->cpu.write(address, b, 4);
}

void Board::fill(Word address, std::size_t count, std::uint8_t value)
{
    const Bytes bytes(count, value);
    engine_->cpu.write(address, bytes.data(), count);
}

void Board::place(const Image& image, std::optional<Word> code_size)
{
    const auto size = static_cast<Word>(image.bytes.size());
    if (image.bytes.size() > 0x20000000u)
        throw std::out_of_range("board: an image of " + std::to_string(image.bytes.size()) +
                                " bytes cannot be placed");
    engine_->cpu.write(image.load_address, image.bytes.data(), image.bytes.size());
    engine_->placed = Placed{image.load_address, size,
                                     (std::min(code_size.value_or(size), size)) & ~3u,
                                     code_size.has_value()};
    engine_->trace.arm(*engine_->placed);
}

Word Board::reg(Reg r) const
{
    if (r == Reg::pc)
        return engine_->cpu.pc();
    return engine_->cpu.gpr(static_cast<unsigned>(r));
}

void Board::set_reg(Reg r, Word value)
{
    if (r == Reg::pc)
        engine_->cpu.set_pc(value);
    else if (r != Reg::zero)
        engine_->cpu.set_gpr(static_cast<unsigned>(r), value);
}

Word Board::cp0(Cp0 r) { return engine_->rom.read_cp0(static_cast<unsigned>(r)); }
void Board::set_cp0(Cp0 r, Word value) { engine_->rom.write_cp0(static_cast<unsigned>(r), value); }

void Board::script_line_status(std::vector<Word> readings)
{
    engine_->uart.script_line_status(std::move(readings));
}

const std::string& Board::serial() const { return engine_->uart.serial(); }
const std::vector<UartAccess>& Board::uart_log() const { return engine_->uart.log(); }
void Board::on_serial(std::function<void(std::uint8_t)> sink) { engine_->uart.on_serial(std::move(sink)); }

const std::vector<TraceEntry>& Board::trace() const { return engine_->trace.entries(); }
std::uint64_t Board::syncs() const { return engine_->trace.syncs(); }
std::uint64_t Board::cache_ops(unsigned op) const { return engine_->trace.cache_ops(op); }
std::uint64_t Board::cp0_writes() const { return engine_->trace.cp0_writes(); }
std::uint64_t Board::insns() const { return engine_->state.insns; }

void Board::clear_logs()
{
    engine_->uart.clear_logs();
    engine_->trace.clear_logs();
    engine_->probes.clear_logs();
}

void Board::watch(Region region) { engine_->probes.watch(region); }
const std::vector<MemAccess>& Board::watched() const { return engine_->probes.watched(); }

void Board::on_pc(Word address, std::function<void(Board&)> callback)
{
    engine_->probes.on_pc(address, std::move(callback), *this);
}

void Board::set_strict(AccessMap map)
{
    engine_->strict = std::move(map);
    engine_->arm_strict();
}

void Board::clear_strict()
{
    engine_->strict.reset();
    engine_->cpu.drop(engine_->strict_hooks);
}

void Board::map_device_word(Word physical_address, Word value)
{
    engine_->devices.map(physical_address, value);
}

RunResult Board::run(Word entry, std::array<Word, 4> args, std::uint64_t max_insns, bool stop_at_handoff)
{
    for (unsigned i = 0; i < 4; ++i)
        engine_->cpu.set_gpr(unsigned(Reg::a0) + i, args[i]);
    engine_->cpu.set_gpr(unsigned(Reg::ra), rom_return);
    engine_->cpu.set_gpr(unsigned(Reg::t9), entry);
    return engine_->go(entry, max_insns, stop_at_handoff);
}

RunResult Board::run_to(Word entry, std::array<Word, 4> args, Word stop_pc, std::uint64_t max_insns)
{
    for (unsigned i = 0; i < 4; ++i)
        engine_->cpu.set_gpr(unsigned(Reg::a0) + i, args[i]);
    engine_->cpu.set_gpr(unsigned(Reg::ra), rom_return);
    engine_->cpu.set_gpr(unsigned(Reg::t9), entry);
    return engine_->go(entry, max_insns, true, stop_pc);
}

CallResult Board::call(Word routine, std::span<const Word> args, Word sp, std::uint64_t max_insns)
{
    for (std::size_t i = 4; i < args.size(); ++i)
        write_word(sp + 16 + 4 * static_cast<Word>(i - 4), args[i]);
    for (unsigned i = 0; i < 4; ++i)
        engine_->cpu.set_gpr(unsigned(Reg::a0) + i, i < args.size() ? args[i] : 0);
    engine_->cpu.set_gpr(unsigned(Reg::sp), sp);
    engine_->cpu.set_gpr(unsigned(Reg::ra), rom_return);
    engine_->cpu.set_gpr(unsigned(Reg::t9), routine);
    const RunResult run = engine_->go(routine, max_insns, true);
    return {run.outcome, engine_->cpu.gpr(unsigned(Reg::v0)), run.insns, run.fault_address, run.fault, run.pc};
}

}  // namespace board
