// The trace of cache, sync, ehb and mtc0 instructions (trace.hpp).
#include "trace.hpp"

#include "mips.hpp"

namespace board::engine {

// Hooks the exact addresses whose words encode cache, sync, ehb or mtc0, at
// the load location and at link_base; the callback checks the word again,
// since data can look like one of them.
void Trace::arm(const Placed& placed)
{
    disarm();
    std::vector<Word> bases{placed.load};
    if (physical(placed.load) != physical(link_base))
        bases.push_back(link_base);
    Bytes code(placed.code_size);
    cpu_.read(placed.load, code.data(), code.size());
    for (Word offset = 0; offset + 4 <= placed.code_size; offset += 4) {
        const Word word = big_endian_word(&code[offset]);
        // Without a known code extent the data is scanned too; there only the two
        // hit operations the loader uses are hooked, so chance matches stay few
        // (each hook costs at translation and at deletion).
        const bool cache = mips::is_cache(word) &&
                           (placed.code_known || mips::rt(word) == cache_op_dcache_wb_inv ||
                            mips::rt(word) == cache_op_icache_inv);
        if (!cache && !mips::is_sync(word) && word != mips::ehb && !mips::is_mtc0(word))
            continue;
        for (Word base : bases)
            hooks_.push_back(cpu_.add_hook(UC_HOOK_CODE, on_traced, this, base + offset, base + offset,
                                           "instruction hook"));
    }
}

std::uint64_t Trace::cache_ops(unsigned op) const
{
    if (op == cache_op_dcache_wb_inv)
        return dcache_ops_;
    if (op == cache_op_icache_inv)
        return icache_ops_;
    const auto it = other_cache_ops_.find(op);
    return it == other_cache_ops_.end() ? 0 : it->second;
}

void Trace::count_cache_op(unsigned op)
{
    if (op == cache_op_dcache_wb_inv)
        ++dcache_ops_;
    else if (op == cache_op_icache_inv)
        ++icache_ops_;
    else
        ++other_cache_ops_[op];
}

void Trace::clear_logs()
{
    entries_.clear();
    syncs_ = dcache_ops_ = icache_ops_ = cp0_writes_ = 0;
    other_cache_ops_.clear();
}

void Trace::on_traced(uc_engine*, std::uint64_t address, std::uint32_t, void* self)
{
    auto& t = *static_cast<Trace*>(self);
    if (t.state_.internal)
        return;
    const Word pc = static_cast<Word>(address);
    const auto word = t.cpu_.guest_word(pc);
    if (!word)
        return;
    TraceEntry entry{TraceEntry::Kind::ehb, 0, 0, pc, t.state_.insns_before(pc)};
    if (mips::is_cache(*word)) {
        entry.kind = TraceEntry::Kind::cache;
        entry.op = mips::rt(*word);
        entry.address = t.cpu_.gpr(mips::rs(*word)) + mips::simm16(*word);
        t.count_cache_op(entry.op);
    } else if (mips::is_sync(*word)) {
        entry.kind = TraceEntry::Kind::sync;
        ++t.syncs_;
    } else if (mips::is_mtc0(*word)) {
        entry.kind = TraceEntry::Kind::cp0_write;
        entry.reg = mips::rd(*word);
        entry.sel = mips::cp0_select(*word);
        entry.value = t.cpu_.gpr(mips::rt(*word));  // the hook runs before the instruction
        ++t.cp0_writes_;
    } else if (*word != mips::ehb) {
        return;
    }
    t.entries_.push_back(entry);
}

}  // namespace board::engine
