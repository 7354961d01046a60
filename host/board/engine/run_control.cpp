// Run control (run_control.hpp): the block hook, the run's end, and the
// faults Unicorn reports as an unmapped access or a processor exception.
#include "run_control.hpp"

#include "mips.hpp"

namespace board::engine {

namespace {

constexpr Word link_physical = physical(link_base);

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

RunControl::RunControl(Cpu& cpu, RunState& state, BootRom& rom, Trace& trace, Strict& strict)
    : cpu_(cpu), state_(state), rom_(rom), trace_(trace), strict_(strict)
{
    cpu_.add_hook(UC_HOOK_BLOCK, on_block, this, 1, 0, "block hook");
    cpu_.add_hook(UC_HOOK_MEM_UNMAPPED, on_unmapped, this, 1, 0, "unmapped-access hook");
    cpu_.add_hook(UC_HOOK_INTR, on_exception, this, 1, 0, "exception hook");
}

void RunControl::place(const Placed& placed)
{
    placed_ = placed;
    trace_.arm(placed);
}

bool RunControl::in_loader(Word address) const
{
    return placed_ && (Region{placed_->load, placed_->load + placed_->size}.contains(address) ||
                       Region{link_base, link_base + placed_->size}.contains(address));
}

// Runs before every block, so the common path is a few compares: counting,
// the hand-off watch while the loader runs, and the limit.
void RunControl::on_block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self)
{
    auto& r = *static_cast<RunControl*>(self);
    const Word pc = static_cast<Word>(address);
    if (r.state_.standing_by()) [[unlikely]] {
        if (!r.state_.internal)
            uc_emu_stop(uc);
        return;
    }
    if (r.watch_handoff_) {
        if (physical(pc) - link_physical < r.loader_size_)
            r.ran_at_link_ = true;
        else if (!r.follow_loader(pc))
            return;
    }
    if (!r.strict_.admits(pc, size)) [[unlikely]]
        return;
    if (size == 8 && r.spins_at(pc)) [[unlikely]]
        return;
    // The limit stops a run before the first block that would pass it
    // (Unicorn's own instruction count is not exact across cached blocks).
    const std::uint64_t n = size / 4;
    if (n > r.run_max_ - (r.state_.insns - r.run_start_)) [[unlikely]] {
        r.state_.halt_with({Outcome::limit, pc, std::nullopt, {}, std::nullopt});
        return;
    }
    r.state_.enter_block(pc, size);
    r.state_.insns += n;
}

// False when the run stops here, at the hand-off.
bool RunControl::follow_loader(Word pc)
{
    if (!ran_at_link_ || in_rom(pc))
        return true;
    handed_off_ = true;
    watch_handoff_ = false;
    trace_.disarm();
    strict_.disarm();
    if (!stop_at_handoff_)
        return true;
    state_.halt_with({Outcome::handoff, pc, std::nullopt, {}, std::nullopt});
    return false;
}

// A block that is one branch to itself and its delay slot ends the run.
bool RunControl::spins_at(Word pc)
{
    const auto word = cpu_.guest_word(pc);
    if (!word || !mips::branches_to_itself(*word, pc))
        return false;
    const bool loader = !handed_off_ && in_loader(pc);
    state_.halt_with({loader ? Outcome::halted : Outcome::kernel_idle, pc, std::nullopt, {}, std::nullopt});
    return true;
}

bool RunControl::on_unmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                             void* self)
{
    auto& r = *static_cast<RunControl*>(self);
    if (r.state_.internal)
        return false;
    const Word a = static_cast<Word>(address);
    const char* what = type == UC_MEM_FETCH_UNMAPPED ? "fetch" : type == UC_MEM_WRITE_UNMAPPED ? "write" : "read";
    std::string reason = std::string("unmapped ") + what + " of " + std::to_string(size) + " bytes at " + hex(a);
    if (type == UC_MEM_FETCH_UNMAPPED)
        r.state_.halt_with({Outcome::fault, a, a, std::move(reason), std::nullopt});
    else
        r.state_.fault_at_access(a, static_cast<unsigned>(size), std::move(reason));
    return false;
}

void RunControl::on_exception(uc_engine*, std::uint32_t intno, void* self)
{
    auto& r = *static_cast<RunControl*>(self);
    if (r.state_.internal)
        return;  // the boot ROM's own hook sees it
    r.state_.halt_with({Outcome::fault, r.state_.block_pc, std::nullopt, exception_name(intno), intno});
}

// After an exception stopped the run: the faulting instruction and address.
void RunControl::finish_fault(uc_err err)
{
    auto& stop = state_.stop;
    if (!stop) {
        const Word at = cpu_.pc();
        stop = Stop{Outcome::fault, at, at, std::string("emulation stopped: ") + uc_strerror(err), std::nullopt};
    }
    if (stop->exception) {
        const std::uint32_t intno = *stop->exception;
        const Word block_pc = state_.block_pc;
        if (needs_bad_address(intno)) {
            const Word bad = rom_.read_cp0(BootRom::badvaddr);
            stop->fault_address = bad;
            const Word at = state_.locate_access(bad, 1);
            const bool is_data = at != block_pc || [&] {
                const auto word = cpu_.guest_word(block_pc);
                return word && mips::decode_access(*word);
            }();
            stop->pc = is_data ? at : bad;
            if (is_data)
                state_.insns = state_.insns_before(at);
            stop->reason += " at " + hex(bad);
        } else if (ends_block(intno)) {
            stop->pc = block_pc + state_.block_size - 4;
            stop->fault_address = stop->pc;
            state_.insns = state_.insns_before(stop->pc);
        } else {
            stop->fault_address = stop->pc;
        }
    }
    cpu_.set_pc(stop->pc);
}

// What stopped Unicorn, as the run's stop.
void RunControl::settle(uc_err err, Word until)
{
    auto& stop = state_.stop;
    if (stop && stop->outcome == Outcome::fault) {
        finish_fault(err);
    } else if (err != UC_ERR_OK) {
        stop.reset();
        finish_fault(err);
    } else if (!stop) {
        const Word at = cpu_.pc();
        if (at == until)
            stop = Stop{Outcome::returned, at, std::nullopt, {}, std::nullopt};
        else
            stop = Stop{Outcome::fault, at, at, "emulation stopped without a reason", std::nullopt};
    } else if (stop->outcome == Outcome::limit) {
        stop->pc = cpu_.pc();
    }
}

RunResult RunControl::go(Word begin, std::uint64_t max_insns, bool stop_at_handoff, Word until)
{
    if (placed_ && !trace_.armed())
        trace_.arm(*placed_);
    strict_.begin_run();
    state_.stop.reset();
    state_.enter_block(begin, 0);
    run_start_ = state_.insns;
    run_max_ = max_insns;
    ran_at_link_ = false;
    handed_off_ = false;
    stop_at_handoff_ = stop_at_handoff;
    watch_handoff_ = placed_.has_value();
    loader_size_ = placed_ ? placed_->size : 0;

    // A stop address inside code translated earlier would be run past.
    if (until != rom_return)
        check(uc_ctl_remove_cache(cpu_.uc(), until, until + 4), "dropping translated code");
    const uc_err err = uc_emu_start(cpu_.uc(), begin, until, 0, 0);
    if (until != rom_return)
        check(uc_ctl_remove_cache(cpu_.uc(), until, until + 4), "dropping translated code");
    settle(err, until);
    const Stop stop = std::move(*state_.stop);
    state_.stop.reset();
    return {stop.outcome, stop.pc, stop.fault_address, stop.reason, state_.insns - run_start_};
}

}  // namespace board::engine
