// The test API's probes: watched regions, every access in them recorded with
// the instruction that made it, and callbacks run before the instruction at an
// address. Board::watch and Board::on_pc set them; nothing in a run asks them.
#pragma once

#include <functional>
#include <list>
#include <vector>

#include "run_state.hpp"

namespace board::engine {

class Probes {
public:
    Probes(Cpu& cpu, RunState& state) : cpu_(cpu), state_(state) {}
    Probes(const Probes&) = delete;
    Probes& operator=(const Probes&) = delete;

    void watch(Region region);  // through kseg0 and kseg1
    const std::vector<MemAccess>& watched() const { return watched_; }
    void clear_logs() { watched_.clear(); }

    void on_pc(Word address, std::function<void(Board&)> callback, Board& board);

private:
    struct PcHook {
        RunState* state;
        Board* board;
        std::function<void(Board&)> callback;
    };
    static void on_watched_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                                  std::int64_t value, void* self);
    static void on_pc_hit(uc_engine*, std::uint64_t address, std::uint32_t size, void* hook);

    Cpu& cpu_;
    RunState& state_;
    std::vector<MemAccess> watched_;
    std::list<PcHook> pc_hooks_;  // nodes stay put for the callbacks
};

}  // namespace board::engine
