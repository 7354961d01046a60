// Strict mode: until the hand-off, every fetch, read or write outside the
// access map is a fault, and so is a read of output the decoder has not
// written yet. Board::set_strict and clear_strict give and take the map; run
// control arms it for each run, asks it before each block and drops it at the
// hand-off.
#pragma once

#include <optional>

#include "run_state.hpp"

namespace board::engine {

class Strict {
public:
    Strict(Cpu& cpu, RunState& state) : cpu_(cpu), state_(state) {}
    Strict(const Strict&) = delete;
    Strict& operator=(const Strict&) = delete;

    void set(AccessMap map);
    void clear();

    // At the start of a run: armed again if a map is set, nothing written yet.
    void begin_run();
    void disarm();

    // Before each block: false when it may not be fetched (the run stops).
    bool admits(Word pc, Word size)
    {
        if (armed_ && !fetch_allowed(pc, size)) [[unlikely]]
            return false;
        if (pc == output_entry_) [[unlikely]]
            start_output();
        return true;
    }

private:
    void arm();
    bool fetch_allowed(Word pc, Word size);
    void start_output();
    bool output_allows(Word address, unsigned size, bool write);
    static void on_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                          void* self);
    [[gnu::cold]] void fault_unwritten(Word address, unsigned size);
    [[gnu::cold]] void fault_outside_map(Word address, unsigned size, bool write);

    Cpu& cpu_;
    RunState& state_;
    std::optional<AccessMap> map_;
    uc_hook hook_ = 0;
    bool armed_ = false;
    // The sequential output rule of the current run: waiting for a block at
    // output_entry_ (no_entry when there is none to wait for), then active;
    // the frontier counts from the output region's first byte.
    static constexpr Word no_entry = 1;  // no block starts at an odd address
    Word output_entry_ = no_entry;
    bool output_active_ = false;
    Word output_begin_ = 0, output_size_ = 0, output_frontier_ = 0;  // output_begin_ physical
};

}  // namespace board::engine
