// The trace of the placed loader's cache, sync, ehb and mtc0 instructions:
// exact-address code hooks found by scanning its words. Run control arms it
// when a loader is placed or a run starts and drops it at the hand-off; the
// board's trace calls read it.
#pragma once

#include <map>
#include <vector>

#include "run_state.hpp"

namespace board::engine {

class Trace {
public:
    Trace(Cpu& cpu, RunState& state) : cpu_(cpu), state_(state) {}
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    void arm(const Placed& placed);
    void disarm() { cpu_.drop(hooks_); }
    bool armed() const { return !hooks_.empty(); }

    const std::vector<TraceEntry>& entries() const { return entries_; }
    std::uint64_t syncs() const { return syncs_; }
    std::uint64_t cache_ops(unsigned op) const;
    std::uint64_t cp0_writes() const { return cp0_writes_; }
    void clear_logs();

private:
    static void on_traced(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
    void count_cache_op(unsigned op);

    Cpu& cpu_;
    RunState& state_;
    std::vector<uc_hook> hooks_;
    std::vector<TraceEntry> entries_;
    std::uint64_t syncs_ = 0, dcache_ops_ = 0, icache_ops_ = 0, cp0_writes_ = 0;
    std::map<unsigned, std::uint64_t> other_cache_ops_;
};

}  // namespace board::engine
