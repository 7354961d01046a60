// The board: its engine composed of parts (engine/), each with the Unicorn
// hooks of its own concern, and the public calls of board.hpp over them.
#include "board.hpp"

#include <algorithm>
#include <stdexcept>

#include "engine/devices.hpp"
#include "engine/probes.hpp"
#include "engine/run_control.hpp"

namespace board {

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
    // Reached for a value outside the enumerators; the switch has no default, which lets a
    // compiler warn when a new outcome lacks a name.
    return "unknown";
}

// The parts, each built on those before it; run control comes last and asks
// the others.
struct Board::Engine {
    explicit Engine(unsigned mib) : cpu(mib) {}

    engine::Cpu cpu;
    engine::RunState state{cpu};
    engine::BootRom rom{cpu, state};
    engine::Uart uart{cpu, state};
    engine::DeviceWords devices{cpu, state};
    engine::Trace trace{cpu, state};
    engine::Probes probes{cpu, state};
    engine::Strict strict{cpu, state};
    engine::RunControl run{cpu, state, rom, trace, strict};

    // The boot monitor's call: a0..a3 (0 past the words given), ra in the
    // boot ROM, t9 at the routine as o32 calls through a register have it.
    void set_call(Word routine, std::span<const Word> args)
    {
        for (unsigned i = 0; i < 4; ++i)
            cpu.set_gpr(unsigned(Reg::a0) + i, i < args.size() ? args[i] : 0);
        cpu.set_gpr(unsigned(Reg::ra), rom_return);
        cpu.set_gpr(unsigned(Reg::t9), routine);
    }
};

Board::Board(unsigned ram_mib) : engine_(std::make_unique<Engine>(ram_mib)) {}
// Defined here because deleting through the unique_ptr needs the complete Engine type.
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
    return big_endian_word(b);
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
    engine_->run.place({image.load_address, size, std::min(code_size.value_or(size), size) & ~3u,
                        code_size.has_value()});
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
    engine_->strict.set(std::move(map));
}

void Board::clear_strict()
{
    engine_->strict.clear();
}

void Board::map_device_word(Word physical_address, Word value)
{
    engine_->devices.map(physical_address, value);
}

RunResult Board::run(Word entry, std::array<Word, 4> args, std::uint64_t max_insns, bool stop_at_handoff)
{
    engine_->set_call(entry, args);
    return engine_->run.go(entry, max_insns, stop_at_handoff);
}

RunResult Board::run_to(Word entry, std::array<Word, 4> args, Word stop_pc, std::uint64_t max_insns)
{
    engine_->set_call(entry, args);
    return engine_->run.go(entry, max_insns, true, stop_pc);
}

CallResult Board::call(Word routine, std::span<const Word> args, Word sp, std::uint64_t max_insns)
{
    for (std::size_t i = 4; i < args.size(); ++i)
        write_word(sp + 16 + 4 * static_cast<Word>(i - 4), args[i]);
    engine_->set_call(routine, args);
    engine_->cpu.set_gpr(unsigned(Reg::sp), sp);
    const RunResult run = engine_->run.go(routine, max_insns, true);
    return {run.outcome, engine_->cpu.gpr(unsigned(Reg::v0)), run.insns, run.fault_address, run.fault, run.pc};
}

}  // namespace board
