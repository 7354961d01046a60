// Strict mode (strict.hpp): the access hook, the fetch check and the
// sequential output rule.
#include "strict.hpp"

#include <algorithm>

namespace board::engine {

void Strict::set(AccessMap map)
{
    map_ = std::move(map);
    arm();
}

void Strict::clear()
{
    map_.reset();
    disarm();
}

void Strict::arm()
{
    disarm();
    if (!map_)
        return;
    hook_ = cpu_.add_hook(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, on_access, this, 1, 0, "strict access hook");
    armed_ = true;
}

void Strict::disarm()
{
    if (armed_)
        uc_hook_del(cpu_.uc(), hook_);
    armed_ = false;
}

void Strict::begin_run()
{
    if (map_ && !armed_)
        arm();
    output_entry_ = map_ && map_->output ? map_->output->decoder_entry : no_entry;
    output_active_ = false;
    output_frontier_ = 0;
}

bool Strict::fetch_allowed(Word pc, Word size)
{
    if (in_rom(pc))
        return true;
    for (Word at = pc; at - pc < size; at += 4) {
        if (std::any_of(map_->fetch.begin(), map_->fetch.end(), [&](const Region& r) { return r.contains(at, 4); }))
            continue;
        state_.enter_block(pc, size);
        state_.insns += (at - pc) / 4;
        state_.halt_with({Outcome::fault, at, at, "fetch outside the loader's image at " + hex(at), std::nullopt});
        return false;
    }
    return true;
}

void Strict::start_output()
{
    const Region& out = map_->output->region;
    output_begin_ = physical(out.begin);
    output_size_ = out.end - out.begin;
    output_active_ = true;
    output_entry_ = no_entry;
}

// Runs for every access in strict mode: the common path is the region compares.
void Strict::on_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* self)
{
    auto& s = *static_cast<Strict*>(self);
    if (s.state_.standing_by())
        return;
    const bool write = type == UC_MEM_WRITE;
    const auto& regions = write ? s.map_->write : s.map_->read;
    const Word a = static_cast<Word>(address);
    const auto n = static_cast<unsigned>(size);
    if (s.output_active_ && !s.output_allows(a, n, write))
        return;
    if (std::any_of(regions.begin(), regions.end(), [&](const Region& r) { return r.contains(a, n); }))
        return;
    s.fault_outside_map(a, n, write);
}

// A write in the output region moves its frontier (one the map refuses ends
// the run anyway); a read there must stay below it. kseg0 and kseg1 alike.
bool Strict::output_allows(Word address, unsigned size, bool write)
{
    const Word offset = physical(address) - output_begin_;
    if (offset >= output_size_)
        return true;
    if (write) {
        output_frontier_ = std::max(output_frontier_, offset + size);
        return true;
    }
    if (offset + size <= output_frontier_)
        return true;
    fault_unwritten(address, size);
    return false;
}

void Strict::fault_unwritten(Word address, unsigned size)
{
    state_.fault_at_access(address, size,
                           "read of " + std::to_string(size) + " bytes at " + hex(address) +
                               " in the kernel region at or past the next byte to be written, " +
                               hex(map_->output->region.begin + output_frontier_));
}

// Kept apart from the access hook, which runs for every access in strict mode.
void Strict::fault_outside_map(Word address, unsigned size, bool write)
{
    state_.fault_at_access(address, size,
                           std::string(write ? "write" : "read") + " of " + std::to_string(size) + " bytes at " +
                               hex(address) + " outside what the loader may " + (write ? "write" : "read"));
}

}  // namespace board::engine
