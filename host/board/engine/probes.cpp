// The test API's probes (probes.hpp): watched accesses and pc callbacks.
#include "probes.hpp"

namespace board::engine {

void Probes::watch(Region region)
{
    const Word p = physical(region.begin);
    const Word length = region.end - region.begin;
    if (length == 0)
        return;
    for (Word segment : {0x80000000u, 0xA0000000u})
        cpu_.add_hook(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, on_watched_access, this, segment + p,
                      std::uint64_t(segment) + p + length - 1, "watch hook");
}

void Probes::on_watched_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                               std::int64_t value, void* self)
{
    auto& p = *static_cast<Probes*>(self);
    if (p.state_.internal)
        return;
    const Word a = static_cast<Word>(address);
    const auto n = static_cast<unsigned>(size);
    const bool write = type == UC_MEM_WRITE;
    p.watched_.push_back({a, n, write, p.state_.locate_access(a, n), write ? static_cast<Word>(value) : 0});
}

void Probes::on_pc(Word address, std::function<void(Board&)> callback, Board& board)
{
    auto& hook = pc_hooks_.emplace_back(PcHook{&state_, &board, std::move(callback)});
    cpu_.add_hook(UC_HOOK_CODE, on_pc_hit, &hook, address, address, "pc hook");
    // Code translated before the hook would run past it.
    check(uc_ctl_remove_cache(cpu_.uc(), address, address + 4), "dropping translated code");
}

void Probes::on_pc_hit(uc_engine*, std::uint64_t, std::uint32_t, void* hook)
{
    auto& h = *static_cast<PcHook*>(hook);
    if (!h.state->internal)
        h.callback(*h.board);
}

}  // namespace board::engine
